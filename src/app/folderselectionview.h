#pragma once

#include "kit/viewwidget.h"

#include <QStringList>

class FolderListView;
class MessageBar;
class QStringListModel;

// The folders that hold the collected files, all selected, to choose from.
class FolderSelectionView : public ViewWidget
{
    Q_OBJECT

public:
    explicit FolderSelectionView(QWidget *parent = nullptr);

    QToolBar *toolBar() override { return m_toolBar; }

    QStringList folders() const { return m_folders; }
    FolderListView *listView() const { return m_listView; }

    // The existing folders of Core's files, each once, sorted case-sensitively.
    static QStringList scannedFolders();

signals:
    void cancel();
    void done();

public slots:
    void init();
    void cancelClicked();
    void doneClicked();

private:
    QStringList m_folders;
    QToolBar *m_toolBar;
    MessageBar *m_messageBar;
    FolderListView *m_listView;
    QStringListModel *m_model = nullptr;
};
