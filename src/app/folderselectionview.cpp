/*
 * Offers the folders that hold the core's current files as a selectable grid, with Back and Done
 * in a navigation bar. Each call to init() rebuilds the list from the files and selects every
 * folder. Back clears the kept list and emits cancel.
 */
#include "app/folderselectionview.h"

#include "app/folderlistview.h"
#include "kit/icons.h"
#include "kit/messagebar.h"
#include "kit/navigationbar.h"
#include "pipeline/core.h"

#include <QAction>
#include <QFileInfo>
#include <QSet>
#include <QStringListModel>
#include <QToolBar>
#include <QVBoxLayout>

FolderSelectionView::FolderSelectionView(QWidget *parent)
    : ViewWidget(parent), m_toolBar(new QToolBar(this)),
      m_messageBar(new MessageBar(tr("Select the folders you'd like to be fixed."))),
      m_listView(new FolderListView)
{
    auto *bar = new NavigationBar;
    bar->setIconSize(QSize(24, 24));
    auto *back = new QAction(iconByName(QStringLiteral("go-previous")), tr("Back"), this);
    connect(back, &QAction::triggered, this, &FolderSelectionView::cancelClicked);
    bar->addLeftAction(back);
    auto *doneAction = new QAction(iconByName(QStringLiteral("object-select")), tr("Done"), this);
    connect(doneAction, &QAction::triggered, this, &FolderSelectionView::doneClicked);
    bar->setCenterAction(doneAction);
    m_toolBar->addWidget(bar);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_messageBar);
    layout->addWidget(m_listView);
}

QStringList FolderSelectionView::scannedFolders()
{
    QStringList folders;
    QSet<QString> seen;
    const QList<QFileInfo> files = Core::instance()->files();
    for (const QFileInfo &file : files) {
        // The listed facts may be from before the file went away.
        const QFileInfo current(file.absoluteFilePath());
        // Files deleted since they were listed are skipped, so a folder whose files are all gone
        // is not offered.
        if (!current.exists()) {
            continue;
        }
        const QString folder = current.absolutePath();
        // The set keeps each folder once: the files "/m/a/1.mp3" and "/m/a/2.mp3" give the single
        // folder "/m/a".
        if (!seen.contains(folder)) {
            seen.insert(folder);
            folders.append(folder);
        }
    }
    folders.sort(Qt::CaseSensitive);
    return folders;
}

void FolderSelectionView::init()
{
    m_folders = scannedFolders();
    // The model is created on the first call and reused afterwards, so the view keeps one model
    // and only its strings change.
    if (m_model) {
        m_model->setStringList(m_folders);
    } else {
        m_model = new QStringListModel(m_folders, this);
        m_listView->setModel(m_model);
    }
    // Replacing the strings resets the model and drops the old selection, so every folder is
    // selected again on each init().
    m_listView->selectAll();
}

void FolderSelectionView::cancelClicked()
{
    // The list is cleared before cancel is emitted, so a slot that reads folders() gets an empty
    // list.
    m_folders.clear();
    emit cancel();
}

void FolderSelectionView::doneClicked()
{}
