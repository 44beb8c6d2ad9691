// Helpers of the application's Qt tests: a stand-in for the library that
// opens no sockets, device records, and watchers that act on modal dialogs
// and message boxes while the code under test runs them.
#ifndef BRISEL_APP_TEST_SUPPORT_H
#define BRISEL_APP_TEST_SUPPORT_H

#include "calls.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <vector>

class QWidget;

// A device record with the given fields; addresses as dotted text.
DeviceRecord MakeRecord(const std::uint8_t (&mac)[6], const char *ip, const char *product,
                        const char *mask = "255.255.255.0", const char *gateway = "0.0.0.0",
                        std::uint8_t dhcpEnabled = 0, std::uint32_t validFields = 0);
// An address in network byte order from dotted text.
std::uint32_t Ip(const char *dotted);

// Replaces the library calls, the URL opener, the sleep and the interface
// list with recording fakes while it lives; restores the real ones
// afterwards. No fake reads the machine's own interfaces.
class FakeLibrary {
public:
    FakeLibrary();
    ~FakeLibrary();

    // Results the fakes give.
    bool m_openFails = false;
    std::deque<DeviceRecord> m_results;    // handed out by getSearchResults
    std::function<void()> m_duringSearch;  // runs on the search's thread
    std::int32_t m_commandResult = 0;      // of setDHCP, setNetwork, rebootDevice
    std::int32_t m_lastErrorCode = 0;
    QByteArray m_lastErrorMessage;
    std::function<std::int32_t(int call)> m_queryResult = [](int) {
        return 0;
    };                                   // call counts from 1
    QList<LocalInterface> m_interfaces;  // what the interface list gives
    bool m_toolInstalled = false;        // whether orvo is on the PATH

    // What the code under test did.
    struct Call {
        QString name;
        std::vector<std::uint32_t> values;  // numeric arguments in order
        QByteArray text;                    // password
    };
    std::vector<Call> Calls() const;
    QStringList CallNames() const;
    int Count(const QString &name) const;
    QStringList m_openedUrls;
    std::vector<std::uint32_t> m_sleeps;
    int m_openHandles = 0;

    static OrvoHandle Handle() { return reinterpret_cast<OrvoHandle>(std::uintptr_t{0x5A5A}); }

private:
    void Record(const QString &name, std::vector<std::uint32_t> values = {}, QByteArray text = {});
    mutable std::mutex m_mutex;
    std::vector<Call> m_calls;
    int m_queries = 0;
};

// Devices behind the fake library, for the batch window: every search (the
// finder's and the batch window's) hands out all of them, a query gives a
// device's record, and setNetwork and setDHCP change the device as a real
// one would. Installed over a FakeLibrary's calls while it lives; made after
// the FakeLibrary, which restores the real calls. Thread-safe: the batch
// window calls from its worker threads.
class FakeNetwork {
public:
    explicit FakeNetwork(FakeLibrary &fake);
    FakeNetwork(const FakeNetwork &) = delete;
    FakeNetwork &operator=(const FakeNetwork &) = delete;

    void Add(const DeviceRecord &record);
    // The device with that last hardware address byte as it stands now.
    DeviceRecord Device(int lastMacByte) const;
    void SetDevice(const DeviceRecord &record);
    // The device stops answering and takes no command.
    void Remove(int lastMacByte);
    // Commands that reached a device (setNetwork, setDHCP, reboot), each as
    // the last byte of its hardware address.
    std::vector<std::uint8_t> Commands() const;
    // The password each command carried, in the same order.
    std::vector<std::string> Passwords() const;
    // While held, every command waits (on its worker thread) until
    // Release(); Waiting() tells how many wait now. HoldAfter lets that many
    // commands more through first.
    void Hold();
    void HoldAfter(std::size_t commands);
    void Release();
    int Waiting() const;
    // The device's own result for every command to it (0: carried out).
    void SetResult(int lastMacByte, std::int32_t result);
    int Searches() const;

private:
    DeviceRecord *Find(const std::uint8_t *mac);
    std::int32_t Command(const std::uint8_t *mac, const char *password,
                         const std::function<void(DeviceRecord &)> &change);

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<DeviceRecord> m_devices;
    std::deque<DeviceRecord> m_queue;
    std::vector<std::uint8_t> m_commands;
    std::vector<std::string> m_passwords;
    std::map<int, std::int32_t> m_results;
    bool m_held = false;
    std::optional<std::size_t> m_holdAfter;  // commands let through before holding
    int m_waiting = 0;
    int m_searches = 0;
};

// Holds the fake library's search on the search's thread until check has run
// once on the user-interface thread, from a timer, while the window waits for
// the search (its event loop keeps running); then lets the search end. Made
// before the window starts its search.
class SearchHold {
public:
    explicit SearchHold(FakeLibrary &fake);
    SearchHold(const SearchHold &) = delete;
    SearchHold &operator=(const SearchHold &) = delete;

    // check runs once as soon as the search is held; the search goes on
    // after it, even when a check in it failed.
    void OnHeld(std::function<void()> check);
    bool Checked() const { return m_checked; }

private:
    std::binary_semaphore m_release{0};
    std::atomic<bool> m_searching{false};
    bool m_checked = false;
    std::function<void()> m_check;
    QTimer m_probe;
};

// Runs handlers on the modal windows that open from now on: each handler
// gets the next new modal window (a dialog or a message box) once it shows.
class ModalWatcher : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(QWidget *)>;
    ModalWatcher();
    // Queues a handler for the next new modal window.
    ModalWatcher &Then(Handler handler);
    // A handler that records a message box into m_boxes and presses OK.
    Handler AcceptBox();
    bool Done() const { return m_next >= m_handlers.size(); }
    // Message boxes met so far: caption, text, and whether they had exactly
    // one OK button and no icon.
    struct Box {
        QString caption;
        QString text;
        bool okOnly = false;
        bool noIcon = false;
    };
    QList<Box> m_boxes;

private:
    void Poll();
    std::vector<Handler> m_handlers;
    std::size_t m_next = 0;
    QList<QPointer<QWidget>> m_seen;
    QTimer m_timer;
};

// Checks that the watcher met exactly one message box, with this text, the
// application's name as caption, only an OK button and no icon.
void VerifyOneBox(const ModalWatcher &watcher, const QString &text);

// The text of the control with that id in a dialog.
QString ControlText(QWidget *dialog, int id);

// Types path into a file dialog's file name field and accepts the dialog.
void SaveAs(QWidget *fileDialog, const QString &path);

// The records of a CSV text as this system writes it (orvofmt::ReadCsv
// with CsvLines::Written: fields in double quotes may hold commas, line
// breaks and doubled quotes; every line ends in CR LF), decoded from UTF-8.
// Empty when the text breaks the format: an unterminated quote, a quote
// inside an unquoted field, a lone CR or LF, an empty line, or no line end
// at the end.
QList<QStringList> ParseCsv(const QByteArray &text);

#endif
