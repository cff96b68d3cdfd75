/*
 * Builds the start page: a welcome heading linked to the product page, a row to resume or cancel a
 * saved multi-step job, and the choices of folder to fix. appear() reads the saved step state and
 * emits stepChanged, which drives updateStepWidgets to switch between the resume row and the
 * folder choices and to move the default look and focus. Each accepted choice hands its source to
 * Core, disables the page and emits directoryChosen or iTunesChosen. The next appear() enables the
 * page again.
 */
#include "app/startview.h"

#include "app/productpage.h"
#include "kit/fonts.h"
#include "kit/icons.h"
#include "kit/messagebar.h"
#include "kit/navigationbar.h"
#include "model/appconstants.h"
#include "pipeline/core.h"
#include "pipeline/stepsstate.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QStyle>
#include <QStyleOption>
#include <QToolBar>
#include <QVBoxLayout>

namespace {

// Settings key for the folder that folderChosen last accepted; the folder dialog opens there.
const QString kLastFolder = QStringLiteral("lastFolder");

QPushButton *bigButton(const QString &text)
{
    auto *button = new QPushButton(text);
    button->setProperty("custom", true);
    button->setProperty("big", true);
    // Reached with Tab, and Return clicks the one that has the focus.
    button->setFocusPolicy(Qt::StrongFocus);
    button->setAutoDefault(true);
    return button;
}

QPushButton *orSeparator()
{
    // Built like the big buttons but kept out of the Tab order and away from Return, and never
    // narrower than its text.
    QPushButton *button = bigButton(StartView::tr("or"));
    button->setFocusPolicy(Qt::NoFocus);
    button->setAutoDefault(false);
    button->setProperty("textonly", true);
    button->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    return button;
}

// Lays the widgets side by side, 25 pixels apart, in a new margin-less widget; the caller places
// it and takes it over.
QWidget *centredRow(const QList<QWidget *> &widgets)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(25);
    for (QWidget *widget : widgets) {
        layout->addWidget(widget);
    }
    return row;
}

// Resolves the path against the working folder and cleans it, so two spellings of one folder
// compare equal.
QString cleanAbsolute(const QString &path)
{
    return QDir::cleanPath(QDir(path).absolutePath());
}

// Makes the default-button look of the style sheet follow the property.
void setDefaultLook(QPushButton *button, bool on)
{
    if (!button) {
        return;
    }
    button->setDefault(on);
    // Unpolish then polish makes the style reapply its sheet, whose rules read the default
    // property.
    button->style()->unpolish(button);
    button->style()->polish(button);
}

} // namespace

StartView::StartView(QWidget *parent) : ViewWidget(parent), m_toolBar(new QToolBar(this))
{
    // Either location may be empty; an empty music location leaves m_systemFolder empty, and then
    // no system button is made.
    const QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    const QString home = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
    // Compared cleaned: Qt gives the home folder without a trailing slash, and a
    // button for the whole home folder would offer to fix everything in it.
    if (!music.isEmpty() && QFileInfo::exists(music) && cleanAbsolute(music) != cleanAbsolute(home)) {
        // Stored cleaned, so the button label and Core get the same spelling of the path.
        m_systemFolder = cleanAbsolute(music);
    }

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(50, 50, 50, 50);
    layout->setSpacing(50);

    auto *picture = new QLabel;
    picture->setPixmap(hiDpiPixmap(QStringLiteral(":/images/app.png")));
    auto *heading = new QLabel;
    QString welcome = tr("Welcome to <a href='%1'>%2</a>,");
    // The link style is put into the text after tr(), so the link looks like the heading. A
    // translation that spells the tag another way keeps the plain link look.
    welcome.replace(
        QStringLiteral("<a href"),
        QStringLiteral("<a style='text-decoration:none;font-weight:normal;color:palette(text)' href"));
    // The address is escaped because it goes into an href attribute of rich text; %1 takes the
    // address and %2 the name.
    heading->setText(QStringLiteral("<h1 style='font-weight:300'>") +
                     welcome.arg(productPageAddress().toHtmlEscaped(), AppConstants::name()) +
                     QStringLiteral("</h1>"));
    heading->setTextFormat(Qt::RichText);
    // A click opens the address outside the program instead of emitting linkActivated.
    heading->setOpenExternalLinks(true);
    heading->setProperty("heading", true);
    layout->addWidget(centredRow({picture, heading}), 0, Qt::AlignHCenter);

    m_stepLabel = new QLabel;
    m_stepLabel->setProperty("msg", true);
    m_stepLabel->setFont(mediumFont());
    m_stepLabel->setWordWrap(true);
    m_stepLabel->setAlignment(Qt::AlignCenter);
    // Rich text, because appear() puts a line break and a bold source name into it.
    m_stepLabel->setTextFormat(Qt::RichText);
    layout->addWidget(m_stepLabel);

    m_continueButton = bigButton(tr("Continue"));
    m_continueButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    QPushButton *cancelButton = bigButton(tr("Cancel"));
    cancelButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    // The Continue-or-Cancel row is shown and hidden as one widget by updateStepWidgets.
    m_stepRow = centredRow({m_continueButton, orSeparator(), cancelButton});
    layout->addWidget(m_stepRow, 0, Qt::AlignHCenter);
    connect(m_continueButton, &QPushButton::clicked, this, &StartView::continueStep);
    connect(cancelButton, &QPushButton::clicked, this, &StartView::cancelStep);

    m_line = new QFrame;
    m_line->setFrameShape(QFrame::HLine);
    m_line->setFrameShadow(QFrame::Sunken);
    layout->addWidget(m_line);

    m_guideLabel =
        new QLabel(tr("%1 will guide you through the process of fixing your music collection metadata.")
                       .arg(AppConstants::name()));
    m_guideLabel->setProperty("msg", true);
    m_guideLabel->setFont(mediumFont());
    m_guideLabel->setWordWrap(true);
    m_guideLabel->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_guideLabel);

    QList<QWidget *> choices;
    // Without a usable music folder the row holds only the separator and the folder button, and
    // updateStepWidgets hides the separator.
    if (!m_systemFolder.isEmpty()) {
        m_systemButton = bigButton(tr("Fix %1").arg(m_systemFolder));
        connect(m_systemButton, &QPushButton::clicked, this, &StartView::systemDirChosen);
        choices << m_systemButton;
    }
    m_choiceOr = orSeparator();
    choices << m_choiceOr;
    m_chooseButton = bigButton(tr("Choose a Folder..."));
    connect(m_chooseButton, &QPushButton::clicked, this, &StartView::chooseFolder);
    choices << m_chooseButton;
    layout->addWidget(centredRow(choices), 0, Qt::AlignHCenter);
    layout->addStretch();

    auto *bar = new NavigationBar;
    bar->setIconSize(QSize(24, 24));
    auto *preferences = new QAction(iconByName(QStringLiteral("emblem-system")), tr("Preferences"), this);
    connect(preferences, &QAction::triggered, this, &StartView::showPreferences);
    bar->addLeftAction(preferences);
    m_toolBar->addWidget(bar);
    // The main window takes it over and shows it with the page.
    m_toolBar->hide();

    // Same-thread connection, so an emitted stepChanged has updated the widgets before emit
    // returns.
    connect(this, &StartView::stepChanged, this, &StartView::updateStepWidgets);
    // The page starts in the no-job state until appear() reads the saved steps.
    updateStepWidgets(false);
}

QToolBar *StartView::toolBar()
{
    return m_toolBar;
}

void StartView::appear()
{
    const int total = savedStepsTotal();
    const int next = savedStepsNext();
    // A job is pending only when it has more than one step and at least one step is done. For
    // example, total 3 and next 2 read "completed step 1 of 3".
    const bool pending = total > 1 && next > 1;
    if (pending) {
        // The source may be a folder called "<Unsorted>": it goes into rich text escaped.
        m_stepLabel->setText(tr("%1 completed step %2 of %3 while processing <br><b>%4</b>")
                                 .arg(AppConstants::name())
                                 .arg(next - 1)
                                 .arg(total)
                                 .arg(stepsSourceName().toHtmlEscaped()));
    }
    // Emitted also when nothing is pending, so a page shown again drops a resume row left from
    // before.
    emit stepChanged(pending);
    // Undoes the setEnabled(false) of an earlier choice.
    setEnabled(true);
}

void StartView::updateStepWidgets(bool pending)
{
    m_stepLabel->setVisible(pending);
    m_stepRow->setVisible(pending);
    m_line->setVisible(pending);
    m_guideLabel->setVisible(!pending);
    // The separator only stands between two choices; a null m_systemButton converts to false.
    m_choiceOr->setVisible(!pending && m_systemButton);

    // Without a system-folder button the folder dialog is the one choice.
    QPushButton *choiceDefault = m_systemButton ? m_systemButton : m_chooseButton;
    // Only one of the two, Continue or the first choice, has the default look at a time.
    setDefaultLook(m_continueButton, pending);
    setDefaultLook(choiceDefault, !pending);
    QPushButton *focused = pending ? m_continueButton : choiceDefault;
    // Focus follows the default look, so Return, which clicks the focused auto-default button,
    // acts on the highlighted one.
    focused->setFocus(Qt::NoFocusReason);
}

QString StartView::dialogStartFolder() const
{
    // No saved folder, or an empty one, falls back to the home folder.
    const QString last = QSettings().value(kLastFolder).toString();
    return last.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::HomeLocation) : last;
}

void StartView::chooseFolder()
{
    // Symlinks are not resolved, so the returned path keeps the link's name; ReadOnly keeps the
    // dialog from changing the file system.
    const QString folder = QFileDialog::getExistingDirectory(
        window(), QString(), dialogStartFolder(),
        QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks | QFileDialog::ReadOnly);
    // An empty result means the dialog was cancelled.
    if (!folder.isEmpty()) {
        folderChosen(folder);
    }
}

void StartView::folderChosen(const QString &folder)
{
    // An empty path would clean to the working folder, so it is dropped here.
    if (folder.isEmpty()) {
        return;
    }
    // "/music/", "/music/." and "/a/../music" must all reach Core as "/music".
    const QString path = cleanAbsolute(folder);
    const QFileInfo info(path);
    // Execute permission is needed as well as read permission, because without it the files in the
    // folder cannot be reached.
    if (!info.isDir() || !info.isReadable() || !info.isExecutable()) {
        refusedFolder(path);
        return;
    }
    // Saved only once the folder is accepted, so a refused path never becomes the dialog's start.
    QSettings().setValue(kLastFolder, path);
    Core::instance()->setMusicFolder(path);
    // Disabled so that no second choice is made while the next page takes over.
    setEnabled(false);
    emit directoryChosen(path);
}

void StartView::showNotice(const QString &text)
{
    if (!m_notice) {
        // Made on first use and inserted at the top of the page layout.
        m_notice = new MessageBar(QString());
        // Closing hides it: the page keeps its one strip.
        m_notice->setAttribute(Qt::WA_DeleteOnClose, false);
        // The cast relies on the constructor having given this widget a QVBoxLayout.
        static_cast<QVBoxLayout *>(layout())->insertWidget(0, m_notice);
    }
    m_notice->setMessage(text);
    m_notice->show();
}

QString StartView::notice() const
{
    // Empty when no notice was ever shown or its strip has been closed. isVisibleTo ignores
    // whether the page itself is on screen.
    return m_notice && m_notice->isVisibleTo(const_cast<StartView *>(this)) ? m_notice->message() : QString();
}

void StartView::refusedFolder(const QString &folder)
{
    // Plain text, so a path containing markup shows as typed. The box is window-modal and deleted
    // on close, and open() returns at once.
    auto *box = new QMessageBox(QMessageBox::Warning, AppConstants::name(),
                                tr("The folder \"%1\" does not exist or cannot be read.").arg(folder),
                                QMessageBox::Ok, window());
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void StartView::systemDirChosen()
{
    // Empty when the constructor found no separate music folder, and then there is no button to
    // click.
    if (m_systemFolder.isEmpty()) {
        return;
    }
    // Checked again at click time, since the folder may have gone after start-up.
    const QFileInfo info(m_systemFolder);
    if (!info.isDir() || !info.isReadable() || !info.isExecutable()) {
        refusedFolder(m_systemFolder);
        return;
    }
    // Unlike folderChosen, this does not store lastFolder.
    Core::instance()->setMusicFolder(m_systemFolder);
    setEnabled(false);
    emit directoryChosen(m_systemFolder);
}

void StartView::continueStep()
{
    // The saved source decides how the job resumes: the iTunes marker, an existing .txt file list,
    // or else a folder.
    const QString source = savedStepsDir();
    if (source == QLatin1String(StepsKeys::kITunesSource)) {
        Core::instance()->setITunes(true);
        setEnabled(false);
        emit iTunesChosen();
    } else if (source.endsWith(QLatin1String(".txt")) && QFileInfo(source).isFile()) {
        // A job over a file list goes on with that list.
        Core::instance()->setFileList(source);
        setEnabled(false);
        emit directoryChosen(source);
    } else if (!source.isEmpty()) {
        folderChosen(source);
    }
}

void StartView::cancelStep()
{
    // The saved state is cleared before the signal, so the next appear() also finds nothing
    // pending.
    resetSteps();
    emit stepChanged(false);
}

// Without this a plain QWidget subclass ignores the style sheet's page background.
void StartView::paintEvent(QPaintEvent *)
{
    // initFrom copies this widget's state, palette and rectangle into the option the style draws
    // with.
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}
