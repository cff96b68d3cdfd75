#pragma once

#include <QWidget>

class QDialogButtonBox;
class QLabel;
class QProgressBar;

// The update dialog's second page: the installer's transfer and what went wrong with it.
class DownloadWidget : public QWidget
{
    Q_OBJECT

public:
    explicit DownloadWidget(QWidget *parent = nullptr);

    QDialogButtonBox *buttonBox() const { return m_buttons; }
    int progress() const;
    // Empty while nothing went wrong.
    QString errorMessage() const;

public slots:
    void setProgress(int percent);
    void setErrorMessage(const QString &message);

private:
    QProgressBar *m_progressBar;
    QLabel *m_errorLabel;
    QDialogButtonBox *m_buttons;
};
