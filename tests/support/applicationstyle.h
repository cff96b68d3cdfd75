#pragma once

#include "kit/style.h"

#include <QApplication>
#include <QFont>
#include <QString>

// The program's own fonts and style sheet while it lives, for tests of what
// fits; the ones the test started with come back when it goes. Header only:
// the support library does not link the widgets.
class ApplicationStyle
{
public:
    ApplicationStyle() : m_sheet(qApp->styleSheet()), m_font(QApplication::font())
    {
        setupApplicationStyle(qApp);
    }
    ~ApplicationStyle()
    {
        qApp->setStyleSheet(m_sheet);
        QApplication::setFont(m_font);
    }
    ApplicationStyle(const ApplicationStyle &) = delete;
    ApplicationStyle &operator=(const ApplicationStyle &) = delete;

private:
    const QString m_sheet;
    const QFont m_font;
};
