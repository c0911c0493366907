// recorder_client [--site-list PATH]
// The site list is read from PATH, else from $RECORDER_CLIENT_SITE_LIST, else from
// nolbesite.lst in the user's Documents folder.
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <cstring>

#include "app/document/main_document.h"
#include "app/sitelist/secret_credential_store.h"
#include "app/sitelist/site_list_file.h"
#include "qev/qev_kinds.h"
#include "recordings/recordings_kinds.h"
#include "talvex/talvex_kinds.h"

namespace {

constexpr char kSiteListOption[] = "--site-list";
constexpr char kSiteListVariable[] = "RECORDER_CLIENT_SITE_LIST";

class MessageBoxNotifier : public UserNotifier {
  public:
    void warn(const std::string& message) override {
        QMessageBox::warning(nullptr, QStringLiteral("Recorder client"),
                             QString::fromStdString(message));
    }
};

class QtRepeatTimer : public RepeatTimer {
  public:
    // Ticks come from the event loop of the thread that made the timer, so none arrive before
    // app.exec() runs. The timer is a member: destroying this object stops the ticks, and its
    // owner needs no separate stop call.
    QtRepeatTimer(int periodMs, std::function<void()> tick) {
        QObject::connect(&timer_, &QTimer::timeout, std::move(tick));
        timer_.start(periodMs);
    }

  private:
    QTimer timer_;
};

QString siteListPath(int argc, char** argv) {
    // The bound leaves room for a value: a final --site-list with nothing after it is passed over
    // and the environment decides. Given twice, the first one wins.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], kSiteListOption) == 0) return QString::fromLocal8Bit(argv[i + 1]);
    const QByteArray fromEnvironment = qgetenv(kSiteListVariable);
    if (!fromEnvironment.isEmpty()) return QString::fromLocal8Bit(fromEnvironment);
    return SiteListFile::defaultPath();
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("recorder_client"));
    // Set before any record exists. With no factory, a camera movement is sent once and never
    // repeated.
    SiteInfo::setRepeatTimerFactory([](int periodMs, std::function<void()> tick) {
        return std::make_unique<QtRepeatTimer>(periodMs, std::move(tick));
    });
    register_talvex_kinds();
    register_recordings_kinds();
    register_qev_kinds();

    MessageBoxNotifier notifier;
    SecretCredentialStore store;
    SiteListFile listFile(siteListPath(argc, argv), store, notifier);
    MainDocument::Options options;
    options.sites = listFile.load();
    options.listFile = &listFile;
    int result = 0;
    {
        // The document holds a plain pointer to listFile, so this scope ends it while the list
        // file, store and notifier still live, and before the timer factory is taken away.
        MainDocument document(std::move(options));
        document.show();
        result = app.exec();
        document.closeDocument();
    }
    // The factory sits in a static that outlasts main, so it is emptied here, after the document
    // has gone.
    SiteInfo::setRepeatTimerFactory({});
    return result;
}
