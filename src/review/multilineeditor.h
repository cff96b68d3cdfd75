#pragma once

#include <QDialog>

class ElidingLabel;
class QAction;
class QPlainTextEdit;
class TagChange;

// The text dialog of a many-line tag (lyrics).
class MultilineEditor : public QDialog
{
    Q_OBJECT

public:
    explicit MultilineEditor(QWidget *parent = nullptr);

    void setTagChange(TagChange *change);

    QPlainTextEdit *textEdit() const { return m_textEdit; }
    QAction *resetAction() const { return m_resetAction; }
    ElidingLabel *titleLabel() const { return m_titleLabel; }

    void done(int result) override;

signals:
    // Only when the user changed the text shown at opening.
    void textEdited(const QString &text);

public slots:
    void handleValueChange();
    void resetValue();

private:
    QString proposedText() const;

    TagChange *m_change = nullptr;
    QPlainTextEdit *m_textEdit;
    QAction *m_resetAction;
    ElidingLabel *m_titleLabel;
    QString m_openingText;
};
