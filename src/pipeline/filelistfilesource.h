#pragma once

#include "pipeline/filesource.h"

#include <QString>

// A text file that lists one audio file path per line.
class FileListFileSource final : public FileSource
{
public:
    void setPath(const QString &path) { m_path = path; }
    QString path() const { return m_path; }

    // False when the list cannot be opened; errorMessage() then says why.
    bool load() override;
    QList<QFileInfo> &files() override { return m_files; }
    virtual QString errorMessage() const { return m_errorMessage; }

private:
    QString m_errorMessage;
    QString m_path;
    QList<QFileInfo> m_files;
};
