#include "app/preferencesview.h"

#include "kit/icons.h"
#include "kit/navigationbar.h"
#include "model/option.h"
#include "model/settingsreader.h"
#include "pipeline/core.h"
#include "services/serviceconfig.h"

#include <QAction>
#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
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
    layout->addWidget(keyRows());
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

QWidget *PreferencesView::keyRows()
{
    struct Key
    {
        const char *setting;
        QString label;
        QString (*value)();
    };
    const Key keys[] = {
        {ServiceConfig::kAcoustIdClientKey, tr("AcoustID client key"), ServiceConfig::acoustIdClientKey},
        {ServiceConfig::kLastFmApiKey, tr("Last.fm API key"), ServiceConfig::lastFmApiKey},
        {ServiceConfig::kDiscogsKey, tr("Discogs consumer key"), ServiceConfig::discogsKey},
        {ServiceConfig::kDiscogsSecret, tr("Discogs consumer secret"), ServiceConfig::discogsSecret}};
    auto *container = new QWidget;
    container->setProperty("optionContainer", true);
    container->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    auto *rows = new QVBoxLayout(container);
    rows->setContentsMargins(20, 20, 20, 20);
    rows->setSpacing(10);
    auto *form = new QFormLayout;
    form->setHorizontalSpacing(20);
    form->setVerticalSpacing(10);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    for (const Key &key : keys) {
        // Shown as typed: these are the program's registrations with the services, not the user's
        // passwords, and a pasted key is checked by reading it against the service's page.
        auto *field = new QLineEdit;
        field->setObjectName(QLatin1String(key.setting));
        field->setPlaceholderText(tr("Not set"));
        const char *setting = key.setting;
        connect(field, &QLineEdit::textEdited, this,
                [setting](const QString &text) { ServiceConfig::setCredential(setting, text); });
        auto *label = new QLabel(key.label);
        label->setBuddy(field);
        form->addRow(label, field);
        m_keyFields.append({field, key.value});
        m_controls.append(field);
    }
    rows->addLayout(form);
    auto *tip =
        new QLabel(tr("The program's own keys for the web services, kept in %1. A change is used from "
                      "the next run.")
                       .arg(SettingsReader::fileName()));
    tip->setProperty("tip", true);
    tip->setTextFormat(Qt::PlainText);
    tip->setWordWrap(true);
    rows->addWidget(tip);
    showKeys();
    return container;
}

void PreferencesView::showKeys()
{
    for (const KeyField &key : qAsConst(m_keyFields)) {
        const QString value = key.value();
        // Only a change: setting the same text again would move the cursor of a field being edited.
        if (key.field->text().trimmed() != value) {
            key.field->setText(value);
        }
    }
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
    // The file may have been edited by hand since the page was made.
    showKeys();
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
