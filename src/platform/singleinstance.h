#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QLocalServer;
class QLocalSocket;
class QLockFile;

// One running instance per user: later starts hand their argument over a local
// socket that only this user can reach, and exit.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    // The folder defaults to the user's runtime folder.
    explicit SingleInstance(const QString &folder = QString(), QObject *parent = nullptr);
    ~SingleInstance() override;

    // True when a running instance answered; `refused` tells whether it turned
    // the message down, `busy` whether it took it but cannot act on it now.
    bool sendMessage(const QString &message, int timeoutMs, bool *refused = nullptr, bool *busy = nullptr);
    // Asked for every acceptable message before it is answered: true when the
    // running instance cannot act on it now (a run is under way). The message
    // is still delivered, so that the window comes to the front.
    void setBusyCheck(std::function<bool(const QString &)> check) { m_busyCheck = std::move(check); }
    // Becomes the running instance; false when another one holds the lock.
    bool listen();
    bool isListening() const;

    QString socketPath() const { return m_folder + QStringLiteral("/instance.socket"); }

    // Relative folder and file arguments are made absolute before they leave this
    // process: the receiver would resolve them against its own working folder.
    static QString normaliseArgument(const QString &argument);
    static bool isAcceptableMessage(const QString &message);
    static QString defaultFolder();

signals:
    void messageReceived(const QString &message);

private:
    void acceptConnection();
    void readMessage(QLocalSocket *socket);

    QString m_folder;
    std::function<bool(const QString &)> m_busyCheck;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer *m_server = nullptr;
};
