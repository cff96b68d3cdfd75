#include "app/preferencesview.h"

#include "kit/icons.h"
#include "kit/navigationbar.h"
#include "model/option.h"
#include "pipeline/core.h"

#include <QAction>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolBar>
#include <QVBoxLayout>

PreferencesView::PreferencesView(QWidget *parent) : ViewWidget(parent), m_toolBar(new QToolBar(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_runNote = new QLabel(tr("The options can be changed when the run has finished."));
    m_runNote->setProperty("tip", true);
    m_runNote->setTextFormat(Qt::PlainText);
    m_runNote->setAlignment(Qt::AlignCenter);
    m_runNote->setContentsMargins(20, 10, 20, 10);
    layout->addWidget(m_runNote);
    // Only Cover Art is read again by the open results; the other options decide what the run
    // looked up and proposed, so they take effect when files are processed again.
    m_resultsNote =
        new QLabel(tr("Changes apply from the next run: the results open now keep the options of their run "
                      "(Cover Art follows at once)."));
    m_resultsNote->setProperty("tip", true);
    m_resultsNote->setTextFormat(Qt::PlainText);
    m_resultsNote->setWordWrap(true);
    m_resultsNote->setAlignment(Qt::AlignCenter);
    m_resultsNote->setContentsMargins(20, 10, 20, 10);
    m_resultsNote->hide();
    layout->addWidget(m_resultsNote);
    for (Option *option : Option::all()) {
        auto *row = new QWidget;
        row->setProperty("optionContainer", true);
        row->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(20, 20, 20, 20);
        rowLayout->setSpacing(20);
        auto *box = new QCheckBox(option->title());
        box->setChecked(option->value());
        box->setProperty("option", option->key());
        rowLayout->addWidget(box);
        m_controls.append(box);
        auto *tip = new QLabel(option->description());
        tip->setProperty("tip", true);
        tip->setTextFormat(Qt::PlainText);
        tip->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        rowLayout->addWidget(tip, 1);
        connect(box, &QCheckBox::toggled, option, &Option::setValue);
        // Blocked, so that following a reset does not store the default back under the key.
        connect(option, &Option::valueChanged, box, [box](bool value) {
            const QSignalBlocker blocker(box);
            box->setChecked(value);
        });
        layout->addWidget(row);
    }
    layout->addStretch();
    layout->addSpacing(30);
    auto *reset = new QPushButton(tr("Restore Defaults"));
    connect(reset, &QPushButton::clicked, this, &PreferencesView::resetButtonClicked);
    m_controls.append(reset);
    layout->addWidget(reset, 0, Qt::AlignHCenter);
    layout->addSpacing(30);
    layout->addStretch();

    auto *bar = new NavigationBar;
    bar->setIconSize(QSize(24, 24));
    auto *back = new QAction(iconByName(QStringLiteral("go-previous")), tr("Back"), this);
    connect(back, &QAction::triggered, this, &PreferencesView::done);
    bar->addLeftAction(back);
    m_toolBar->addWidget(bar);
    // The main window takes it over and shows it with the page.
    m_toolBar->hide();

    Core *core = Core::instance();
    connect(core, &Core::runWorkingChanged, this, &PreferencesView::setRunWorking);
    setRunWorking(core->isRunWorking());
}

void PreferencesView::setRunWorking(bool working)
{
    // The signal may trail the state when it crossed threads: the state decides.
    working = Core::instance()->isRunWorking();
    for (QWidget *control : qAsConst(m_controls)) {
        control->setEnabled(!working);
    }
    m_runNote->setVisible(working);
    m_resultsNote->setVisible(!working && !Core::instance()->tracks().isEmpty());
}

void PreferencesView::appear()
{
    setRunWorking(Core::instance()->isRunWorking());
}

QToolBar *PreferencesView::toolBar()
{
    return m_toolBar;
}

void PreferencesView::resetButtonClicked()
{
    if (Core::instance()->isRunWorking()) {
        return;
    }
    Option::resetAll();
}
