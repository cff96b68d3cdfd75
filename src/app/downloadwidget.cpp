/*
 * Lays out the update download page: a bold heading, a progress bar from 0 to 100, a Cancel button
 * box handed out by buttonBox(), and an error label. The error label stays hidden until
 * setErrorMessage() shows it.
 */
#include "app/downloadwidget.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

DownloadWidget::DownloadWidget(QWidget *parent)
    : QWidget(parent), m_progressBar(new QProgressBar), m_errorLabel(new QLabel),
      m_buttons(new QDialogButtonBox(QDialogButtonBox::Cancel))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(15);
    auto *heading = new QLabel(tr("Downloading update..."));
    QFont bold = heading->font();
    bold.setWeight(75);
    heading->setFont(bold);
    layout->addWidget(heading);
    m_progressBar->setRange(0, 100);
    m_progressBar->setValue(0);
    layout->addWidget(m_progressBar);
    layout->addWidget(m_buttons);
    // Network and file errors are outside text: never rich text.
    m_errorLabel->setTextFormat(Qt::PlainText);
    m_errorLabel->setWordWrap(true);
    m_errorLabel->hide();
    layout->addWidget(m_errorLabel);
}

int DownloadWidget::progress() const
{
    return m_progressBar->value();
}

QString DownloadWidget::errorMessage() const
{
    // A hidden label means nothing has gone wrong, so an empty string is returned whatever text
    // the label holds.
    return m_errorLabel->isHidden() ? QString() : m_errorLabel->text();
}

void DownloadWidget::setProgress(int percent)
{
    // Out-of-range values are clamped: -5 shows 0 and 140 shows 100.
    m_progressBar->setValue(qBound(0, percent, 100));
}

void DownloadWidget::setErrorMessage(const QString &message)
{
    m_errorLabel->setText(message);
    // Once shown, the label stays visible, and a later call only replaces its text.
    m_errorLabel->show();
}
