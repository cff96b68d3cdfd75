/*
 * Declares the on/off fix options that only the registry makes. The constructor is private and
 * OptionRegistry is a friend, so the pointers from all() and forKey() are the only instances.
 * setValue is a slot, so it can be connected to a signal directly, and every change of a value is
 * announced by valueChanged.
 */
#pragma once

#include <QList>
#include <QObject>
#include <QString>

// A named on/off fix option whose value lives in the settings under its key.
class Option : public QObject
{
    Q_OBJECT

public:
    static const QList<Option *> &all();
    static Option *forKey(const QString &key);
    static void resetAll();

    QString key() const { return m_key; }
    QString title() const { return m_title; }
    QString description() const { return m_description; }
    bool defaultValue() const { return m_defaultValue; }
    bool value() const;

public slots:
    void setValue(bool value);

signals:
    void valueChanged(bool value);

private:
    friend struct OptionRegistry;
    Option(const QString &key, const QString &title, const QString &description, bool defaultValue);

    const QString m_key;
    const QString m_title;
    const QString m_description;
    const bool m_defaultValue;
};
