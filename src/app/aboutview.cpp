/*
 * Builds the About page: the application picture on the left and, beside it, a rich-text label
 * with the name, the version and, when one is configured, a link to the product page. A Back
 * action in a navigation bar forwards its trigger as done(). The tool bar holding that bar is
 * built here but left hidden. text() returns the label's markup exactly as it was assembled.
 */
#include "app/aboutview.h"

#include "app/productpage.h"
#include "kit/icons.h"
#include "kit/navigationbar.h"
#include "model/appconstants.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QToolBar>
#include <QVBoxLayout>

AboutView::AboutView(QWidget *parent) : ViewWidget(parent), m_toolBar(new QToolBar(this)), m_label(new QLabel)
{
    auto *layout = new QHBoxLayout(this);
    layout->setAlignment(Qt::AlignCenter);
    layout->setContentsMargins(30, 30, 30, 30);
    layout->setSpacing(30);
    auto *picture = new QLabel;
    picture->setPixmap(hiDpiPixmap(QStringLiteral(":/images/app.png")));
    layout->addWidget(picture, 0, Qt::AlignTop);

    auto *column = new QVBoxLayout;
    column->setAlignment(Qt::AlignCenter);
    column->setSpacing(30);
    // Escaped before it is spliced into both the href and the visible text, so characters such as
    // & or < in the address stay literal in the markup.
    const QString page = productPageAddress().toHtmlEscaped();
    QString text = QStringLiteral("<html><style>a { color: palette(text); text-decoration: none; "
                                  "font-weight: bold }</style><body><h1 style='font-weight:300'>") +
                   AppConstants::name() + QStringLiteral("</h1><p>") +
                   tr("Version %1").arg(AppConstants::version()) + QStringLiteral("</p>");
    // With no address configured, the page shows only the name and the version.
    if (!page.isEmpty()) {
        // Both %1 markers take the same argument, so the href (with a trailing slash added) and
        // the link text show the same address.
        text += QStringLiteral("<p><a href=\"%1/\">%1</a></p>").arg(page);
    }
    text += QStringLiteral("</body></html>");
    m_label->setTextFormat(Qt::RichText);
    m_label->setText(text);
    // The label opens the link itself through the desktop services instead of only emitting
    // linkActivated.
    m_label->setOpenExternalLinks(true);
    m_label->setWordWrap(false);
    column->addWidget(m_label);
    layout->addLayout(column);

    auto *bar = new NavigationBar;
    bar->setIconSize(QSize(24, 24));
    auto *back = new QAction(iconByName(QStringLiteral("go-previous")), tr("Back"), this);
    // Connecting to a signal forwards the action's trigger, so whoever holds the view sees done()
    // and decides what to show next.
    connect(back, &QAction::triggered, this, &AboutView::done);
    bar->addLeftAction(back);
    m_toolBar->addWidget(bar);
    // The main window takes it over and shows it with the page.
    m_toolBar->hide();
}

QToolBar *AboutView::toolBar()
{
    return m_toolBar;
}

QString AboutView::text() const
{
    return m_label->text();
}

// Without this a plain QWidget subclass ignores the style sheet's page background.
void AboutView::paintEvent(QPaintEvent *)
{
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}
