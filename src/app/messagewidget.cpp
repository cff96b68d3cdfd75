/*
 * Builds the update offer as a form of up to three labels above a row of buttons. The labels are
 * kept so that text() can return the same wording as one string.
 */
#include "app/messagewidget.h"

#include "model/appconstants.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>

MessageWidget::MessageWidget(const QString &version, bool canInstall, QWidget *parent) : QWidget(parent)
{
    auto *layout = new QFormLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(15);
    auto *heading = new QLabel(tr("A new version of %1 is available!").arg(AppConstants::name()));
    QFont bold = heading->font();
    bold.setWeight(75);
    heading->setFont(bold);
    m_labels << heading;
    m_labels << new QLabel(tr("%1 %2 is now available. You have %3.")
                               .arg(AppConstants::name(), version, AppConstants::version()));
    if (canInstall) {
        m_labels << new QLabel(tr("Would you like to download it now?"));
    }
    for (QLabel *label : qAsConst(m_labels)) {
        // Every label, the heading included, shows markup literally, so a version string with tags
        // appears as typed.
        label->setTextFormat(Qt::PlainText);
        layout->addRow(label);
    }
    auto *buttons = new QDialogButtonBox;
    m_skipButton = buttons->addButton(tr("Skip This Version"), QDialogButtonBox::DestructiveRole);
    m_remindButton = buttons->addButton(tr("Remind Me Later"), QDialogButtonBox::RejectRole);
    if (canInstall) {
        m_installButton = buttons->addButton(tr("Install Update"), QDialogButtonBox::AcceptRole);
        // Return presses Install when it exists; with canInstall false no button is made and
        // m_installButton stays null.
        m_installButton->setDefault(true);
    }
    layout->addRow(buttons);
}

QString MessageWidget::text() const
{
    QStringList lines;
    for (const QLabel *label : m_labels) {
        lines << label->text();
    }
    // With canInstall false this gives two lines, the heading and then the version line, joined by
    // one newline and with none at the end.
    return lines.join(QLatin1Char('\n'));
}
