#include "services/webservicechecker.h"

#include "http/http.h"
#include "services/acoustid.h"
#include "services/lastfmalbum.h"
#include "services/webservice.h"

#include <QLoggingCategory>
#include <QDebug>
#include <QHash>
#include <QPointer>
#include <QThread>

#include <deque>
#include <functional>

namespace {

// Its steps are for a developer who asks for them (QT_LOGGING_RULES="corvalen.check.debug=true").
Q_LOGGING_CATEGORY(lcCheck, "corvalen.check", QtWarningMsg)

// One probe of a service out at a time, whoever asks: a service's checked()
// carries nothing that says which probe it answers, and the process-wide
// AcoustID client may be asked by a new checker while an older probe is out.
// Each answer goes to the one asker of that probe, or nowhere if it is gone.
class ProbeLine : public QObject
{
public:
    using Answer = std::function<void(bool)>;

    static ProbeLine *of(WebService *service)
    {
        static QHash<WebService *, QPointer<ProbeLine>> s_lines; // GUI thread only
        QPointer<ProbeLine> &line = s_lines[service];
        if (!line) {
            line = new ProbeLine(service);
        }
        return line;
    }

    void ask(QObject *asker, const Answer &answer)
    {
        m_waiting.push_back({QPointer<QObject>(asker), answer});
        if (!m_out) {
            sendNext();
        }
    }

private:
    struct Waiting
    {
        QPointer<QObject> asker;
        Answer answer;
    };

    // A child of the service, so that it goes with a service deleted with its checker.
    explicit ProbeLine(WebService *service) : QObject(service), m_service(service)
    {
        connect(service, &WebService::checked, this, &ProbeLine::answered);
    }

    void sendNext()
    {
        if (m_waiting.empty()) {
            return;
        }
        m_out = true;
        m_service->check();
    }

    void answered(bool ok)
    {
        if (!m_out || m_waiting.empty()) {
            return; // nothing of ours was out
        }
        m_out = false;
        const Waiting done = m_waiting.front();
        m_waiting.pop_front();
        sendNext();
        // Last: the asker may delete this line's service, and this line with it.
        if (done.asker) {
            done.answer(ok);
        }
    }

    WebService *const m_service;
    std::deque<Waiting> m_waiting;
    bool m_out = false;
};

} // namespace

WebServiceChecker::WebServiceChecker(QObject *parent) : QObject(parent)
{
    auto *lastFm = new LastFmAlbum(Http::instance());
    lastFm->setParent(this);
    m_services = {AcoustID::instance(), lastFm};
}

WebServiceChecker::WebServiceChecker(const QList<WebService *> &services, QObject *parent)
    : QObject(parent), m_services(services)
{}

void WebServiceChecker::start()
{
    Q_ASSERT(QThread::currentThread() == thread());
    ++m_generation;
    m_current = nullptr;
    m_hasError = false;
    m_errorMessage.clear();
    m_doneEmitted = false;
    m_pending = m_services;
    checkNext();
}

void WebServiceChecker::checkNext()
{
    if (m_pending.isEmpty()) {
        m_current = nullptr;
        qCDebug(lcCheck) << "Check done.";
        m_doneEmitted = true;
        emit done();
        return;
    }
    m_current = m_pending.takeFirst();
    qCDebug(lcCheck).noquote() << "Checking" << m_current->metaObject()->className();
    WebService *asked = m_current;
    const unsigned generation = m_generation;
    ProbeLine::of(asked)->ask(this, [this, asked, generation](bool ok) {
        // Only the answer for the service asked now, in this start, counts.
        if (generation == m_generation && asked == m_current && !m_doneEmitted) {
            serviceChecked(ok);
        }
    });
}

void WebServiceChecker::serviceChecked(bool ok)
{
    if (m_doneEmitted || !m_current) {
        return;
    }
    if (ok) {
        checkNext();
        return;
    }
    m_hasError = true;
    m_errorMessage =
        tr("The %1 API is not working at this time. Please try again later.").arg(m_current->objectName());
    m_current = nullptr;
    m_doneEmitted = true;
    emit done();
}
