#include "review/albumpicker.h"

#include "kit/icons.h"
#include "kit/keyboardbutton.h"
#include "kit/screenfit.h"
#include "model/album.h"
#include "model/fix.h"
#include "pipeline/core.h"
#include "pipeline/itempointers.h"
#include "review/albumlistmodel.h"
#include "review/albumlistview.h"

#include <QKeyEvent>
#include <QTabBar>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QWidget *makeSpacer()
{
    auto *spacer = new QWidget;
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    spacer->setEnabled(false);
    spacer->setAttribute(Qt::WA_TransparentForMouseEvents);
    return spacer;
}

} // namespace

AlbumPicker::AlbumPicker(QWidget *parent) : QDialog(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *toolBar = new QToolBar;
    toolBar->setStyleSheet(QStringLiteral("background:palette(base);border:0"));
    toolBar->addWidget(makeSpacer());
    m_tabBar = new QTabBar;
    m_tabBar->setDrawBase(false);
    m_tabBar->addTab(tr("Same Artist"));
    m_tabBar->addTab(tr("All Other"));
    connect(m_tabBar, &QTabBar::currentChanged, this, &AlbumPicker::tabChanged);
    m_tabAction = toolBar->addWidget(m_tabBar);
    toolBar->addWidget(makeSpacer());
    auto *close = new QToolButton;
    close->setAutoRaise(true);
    makeKeyboardButton(close);
    close->setIcon(iconByName(QStringLiteral("close")));
    connect(close, &QToolButton::clicked, this, &QDialog::close);
    toolBar->addWidget(close);
    layout->addWidget(toolBar);

    m_albumListView = new AlbumListView;
    // Picking moves one track; it must not switch the fixes of a whole album.
    m_albumListView->setTickBoxesShown(false);
    connect(m_albumListView, &QAbstractItemView::clicked, this, &AlbumPicker::itemActivated);
    // Space picks the current album too; Return comes as a click.
    m_albumListView->installEventFilter(this);
    layout->addWidget(m_albumListView);
    const int m = fontMetrics().horizontalAdvance(QLatin1Char('m'));
    // No larger than the screen leaves room for, with the tab bar and the frame.
    const QRect room = screenRoom(parent);
    const QSize most = room.isEmpty() ? QSize(75 * m, 50 * m) : room.size() * 3 / 4;
    m_albumListView->setMinimumSize(QSize(75 * m, 50 * m).boundedTo(most));

    setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
    setWindowTitle(tr("Pick an Album"));
    setAttribute(Qt::WA_DeleteOnClose);
    fitToScreenWhenShown(this);
}

void AlbumPicker::loadAlbums(Fix *fix)
{
    m_fix = fix;
    Album *own = fix ? fix->album() : nullptr;
    Artist *artist = own && !own->artists().isEmpty() ? own->artists().first() : nullptr;
    const bool sameArtist = m_tabBar->currentIndex() == 0;

    QList<Album *> listed;
    const QList<Album *> candidates = Core::instance()->incompleteAlbums();
    for (Album *album : candidates) {
        if (album == own) {
            continue;
        }
        const bool byArtist = artist && album->artists().contains(artist);
        if (byArtist == sameArtist) {
            listed.append(album);
        }
    }
    if (sameArtist && listed.isEmpty()) {
        // Switching reloads through tabChanged; the tabs have nothing to offer.
        m_tabBar->setCurrentIndex(1);
        // The tool bar shows and hides its widgets through their actions.
        m_tabAction->setVisible(false);
        return;
    }
    m_albumListView->model()->setAlbums(listed);
    // The keys start on the first album.
    if (!listed.isEmpty()) {
        m_albumListView->setCurrentIndex(m_albumListView->model()->index(0, 0));
    }
    m_albumListView->setFocus(Qt::OtherFocusReason);
}

bool AlbumPicker::eventFilter(QObject *object, QEvent *event)
{
    if (object == m_albumListView && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Space && key->modifiers() == Qt::NoModifier &&
            m_albumListView->currentIndex().isValid()) {
            itemActivated(m_albumListView->currentIndex());
            return true;
        }
    }
    return QDialog::eventFilter(object, event);
}

void AlbumPicker::tabChanged(int)
{
    loadAlbums(m_fix.data());
}

void AlbumPicker::itemActivated(const QModelIndex &index)
{
    // One pick per dialog: a second click while the first is handled does nothing.
    if (m_picked) {
        return;
    }
    Album *album = index.data(Qt::UserRole).value<AlbumPointer>().data();
    if (!album) {
        return;
    }
    m_picked = true;
    emit albumPicked(album);
    close();
}
