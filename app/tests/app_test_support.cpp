/*
 * Test doubles and helpers for the application's Qt tests. FakeLibrary overwrites the entries of
 * the Orvo() and System() call tables with lambdas. These record each call under a mutex and
 * answer from its public fields, with one fixed handle; its destructor puts the real tables back.
 * FakeNetwork is built afterwards and overwrites the search, query and command entries again with
 * a device list, whose commands can be held on a condition variable. SearchHold and ModalWatcher
 * work from timers on the user-interface thread: one pauses a search on a semaphore, the other
 * answers modal windows in order.
 */
#include "app_test_support.h"

#include "app_text.h"

#include "csv.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>

#include <arpa/inet.h>

#include <cstring>
#include <optional>
#include <string_view>

std::uint32_t Ip(const char *dotted) {
    in_addr address{};
    inet_pton(AF_INET, dotted, &address);
    return address.s_addr;
}

DeviceRecord MakeRecord(const std::uint8_t (&mac)[6], const char *ip, const char *product, const char *mask,
                        const char *gateway, std::uint8_t dhcpEnabled, std::uint32_t validFields) {
    DeviceRecord r{};
    r.size = sizeof r;
    r.version = 0x0200;
    std::memcpy(r.mac, mac, sizeof r.mac);
    r.ipAddress = Ip(ip);
    r.subnetMask = Ip(mask);
    r.gateway = Ip(gateway);
    r.dhcpEnabled = dhcpEnabled;
    // Copies at most size-1 bytes into the zeroed array, so the name stays NUL-terminated and a
    // longer one is cut.
    std::strncpy(r.productName, product, sizeof r.productName - 1);
    // A validFields of 0 means the default set: MAC, IP, mask, gateway and product name. DHCP is
    // included only when the caller asks for it.
    r.validFields = validFields != 0
                        ? validFields
                        : (VALID_MAC | VALID_IP_ADDRESS | VALID_SUBNET_MASK | VALID_GATEWAY | VALID_PRODUCT_NAME);
    return r;
}

FakeLibrary::FakeLibrary() {
    OrvoApi &api = Orvo();
    // The value 1 is recorded when the caller passed the application's device GUID, and 0
    // otherwise, before m_openFails is checked. Each successful open adds one to m_openHandles.
    api.openByGuid = [this](const OrvoGuid *guid) -> OrvoHandle {
        Record("open", {guid != nullptr && std::memcmp(guid, &APP_DEVICE_GUID, sizeof *guid) == 0 ? 1u : 0u});
        if (m_openFails)
            return nullptr;
        std::lock_guard lock(m_mutex);
        ++m_openHandles;
        return Handle();
    };
    // Only the fake handle lowers m_openHandles, so a count back at 0 shows that each open was
    // closed.
    api.close = [this](OrvoHandle h) {
        Record("close", {h == Handle() ? 1u : 0u});
        std::lock_guard lock(m_mutex);
        if (h == Handle())
            --m_openHandles;
    };
    api.getLastError = [this](OrvoHandle h) {
        return h == Handle() ? m_lastErrorCode : -1;
    };
    // Copies at most length-1 bytes and adds a NUL; e.g. a 10-byte message in a 5-byte buffer
    // gives 4 bytes and the terminator.
    api.getLastErrorMessage = [this](OrvoHandle h, char *buffer, std::uint32_t length) -> std::int32_t {
        if (h != Handle() || buffer == nullptr || length == 0)
            return -1;
        const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(m_lastErrorMessage.size()), length - 1);
        std::memcpy(buffer, m_lastErrorMessage.constData(), n);
        buffer[n] = '\0';
        return 0;
    };
    api.startSyncSearch = [this](OrvoHandle h) -> std::int32_t {
        Record("search");
        if (h != Handle())
            return -1;
        // The hook runs before the lock is taken, so a hook that blocks, as SearchHold's does,
        // never holds m_mutex.
        if (m_duringSearch)
            m_duringSearch();
        std::lock_guard lock(m_mutex);
        return static_cast<std::int32_t>(m_results.size());
    };
    // The callback runs synchronously on the search's own thread, and only when results are
    // queued; with none queued the search returns 0 without calling back.
    api.startAsyncSearchCallback = [this](OrvoHandle h, OrvoSearchCallback callback,
                                          uintptr_t userData) -> std::int32_t {
        Record("search");
        if (h != Handle() || callback == nullptr)
            return -1;
        if (m_duringSearch)
            m_duringSearch();
        bool any = false;
        {
            std::lock_guard lock(m_mutex);
            any = !m_results.empty();
        }
        if (any)
            callback(h, userData);
        return 0;
    };
    api.getSearchResultCount = [this](OrvoHandle h) -> std::int32_t {
        if (h != Handle())
            return -1;
        std::lock_guard lock(m_mutex);
        return static_cast<std::int32_t>(m_results.size());
    };
    api.getSearchResults = [this](OrvoHandle h, DeviceRecord *records, std::uint32_t count) -> std::int32_t {
        if (h != Handle() || records == nullptr || count == 0)
            return -1;
        std::lock_guard lock(m_mutex);
        std::int32_t n = 0;
        // Hands out up to count records and removes them from the queue, so a later call sees only
        // what is left; e.g. with 3 queued, count 2 gives 2, then 1.
        while (count-- > 0 && !m_results.empty()) {
            records[n++] = m_results.front();
            m_results.pop_front();
        }
        return n;
    };
    api.stopSearch = [this](OrvoHandle) {
        Record("stop");
    };
    // Records the MAC's last byte, numbers the queries from 1 under the lock, and lets
    // m_queryResult choose the answer, e.g. a failure until call 3. The record is left untouched.
    api.getDeviceInfo = [this](OrvoHandle h, const std::uint8_t *mac, DeviceRecord *record) -> std::int32_t {
        Record("query", {mac != nullptr ? mac[5] : 0u});
        if (h != Handle() || record == nullptr)
            return -1;
        int call = 0;
        {
            std::lock_guard lock(m_mutex);
            call = ++m_queries;
        }
        return m_queryResult(call);
    };
    api.rebootDevice = [this](OrvoHandle h, const std::uint8_t *mac, const char *password) -> std::int32_t {
        Record("reboot", {mac != nullptr ? mac[5] : 0u}, password != nullptr ? QByteArray(password) : QByteArray());
        return h == Handle() ? m_commandResult : -1;
    };
    api.setNetwork = [this](OrvoHandle h, const std::uint8_t *mac, std::uint32_t ip, std::uint32_t mask,
                            std::uint32_t gateway, const char *password) -> std::int32_t {
        // Values are recorded in argument order: the MAC's last byte, then ip, mask and gateway as
        // the caller passed them.
        Record("setNetwork", {mac != nullptr ? mac[5] : 0u, ip, mask, gateway},
               password != nullptr ? QByteArray(password) : QByteArray());
        return h == Handle() ? m_commandResult : -1;
    };
    api.setDHCP = [this](OrvoHandle h, const std::uint8_t *mac, std::uint32_t enable,
                         const char *password) -> std::int32_t {
        Record("setDHCP", {mac != nullptr ? mac[5] : 0u, enable},
               password != nullptr ? QByteArray(password) : QByteArray());
        return h == Handle() ? m_commandResult : -1;
    };
    SystemApi &system = System();
    system.openUrl = [this](QWidget *, const QString &url) {
        m_openedUrls << url;
    };
    // Sleeps only record their length and return at once, so polling loops run without delay and a
    // test can count the pauses.
    system.sleep = [this](std::uint32_t ms) {
        std::lock_guard lock(m_mutex);
        m_sleeps.push_back(ms);
    };
    system.localInterfaces = [this] {
        std::lock_guard lock(m_mutex);
        return m_interfaces;
    };
    system.toolInstalled = [this] {
        return m_toolInstalled;
    };
}

FakeLibrary::~FakeLibrary() {
    // Restoring the whole tables also undoes any entries a FakeNetwork installed over them.
    Orvo() = RealOrvoApi();
    System() = RealSystemApi();
}

void FakeLibrary::Record(const QString &name, std::vector<std::uint32_t> values, QByteArray text) {
    std::lock_guard lock(m_mutex);
    m_calls.push_back({name, std::move(values), std::move(text)});
}

// Returns a copy made under the lock, so callers iterate without holding it.
std::vector<FakeLibrary::Call> FakeLibrary::Calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
}

QStringList FakeLibrary::CallNames() const {
    QStringList names;
    for (const Call &c : Calls())
        names << c.name;
    return names;
}

int FakeLibrary::Count(const QString &name) const {
    return static_cast<int>(CallNames().count(name));
}

// The FakeLibrary parameter only ensures that one exists first. Open, close, the error calls,
// stopSearch and the system calls stay with it. The entries replaced here no longer appear in
// FakeLibrary::Calls.
FakeNetwork::FakeNetwork(FakeLibrary &) {
    OrvoApi &api = Orvo();
    // Each search refills the queue with every device, so a device read out by one search appears
    // again in the next.
    const auto search = [this] {
        std::lock_guard lock(m_mutex);
        ++m_searches;
        m_queue.assign(m_devices.begin(), m_devices.end());
    };
    api.startSyncSearch = [this, search](OrvoHandle h) -> std::int32_t {
        if (h != FakeLibrary::Handle())
            return -1;
        search();
        std::lock_guard lock(m_mutex);
        return static_cast<std::int32_t>(m_queue.size());
    };
    api.startAsyncSearchCallback = [search](OrvoHandle h, OrvoSearchCallback callback,
                                            uintptr_t userData) -> std::int32_t {
        if (h != FakeLibrary::Handle() || callback == nullptr)
            return -1;
        search();
        // Unlike FakeLibrary's search, this one calls back even when there are no devices.
        callback(h, userData);
        return 0;
    };
    api.getSearchResultCount = [this](OrvoHandle h) -> std::int32_t {
        if (h != FakeLibrary::Handle())
            return -1;
        std::lock_guard lock(m_mutex);
        return static_cast<std::int32_t>(m_queue.size());
    };
    api.getSearchResults = [this](OrvoHandle h, DeviceRecord *records, std::uint32_t count) -> std::int32_t {
        if (h != FakeLibrary::Handle() || records == nullptr || count == 0)
            return -1;
        std::lock_guard lock(m_mutex);
        std::int32_t n = 0;
        while (count-- > 0 && !m_queue.empty()) {
            records[n++] = m_queue.front();
            m_queue.pop_front();
        }
        return n;
    };
    api.getDeviceInfo = [this](OrvoHandle h, const std::uint8_t *mac, DeviceRecord *record) -> std::int32_t {
        if (h != FakeLibrary::Handle() || mac == nullptr || record == nullptr)
            return -1;
        std::lock_guard lock(m_mutex);
        const DeviceRecord *device = Find(mac);
        if (device == nullptr)
            return -2;
        *record = *device;
        return 0;
    };
    api.setNetwork = [this](OrvoHandle h, const std::uint8_t *mac, std::uint32_t ip, std::uint32_t mask,
                            std::uint32_t gateway, const char *password) -> std::int32_t {
        if (h != FakeLibrary::Handle())
            return -1;
        // setNetwork also clears dhcpEnabled on the device.
        return Command(mac, password, [&](DeviceRecord &device) {
            device.ipAddress = ip;
            device.subnetMask = mask;
            device.gateway = gateway;
            device.dhcpEnabled = 0;
        });
    };
    api.setDHCP = [this](OrvoHandle h, const std::uint8_t *mac, std::uint32_t enable,
                         const char *password) -> std::int32_t {
        if (h != FakeLibrary::Handle())
            return -1;
        return Command(mac, password, [&](DeviceRecord &device) { device.dhcpEnabled = enable != 0 ? 1 : 0; });
    };
    api.rebootDevice = [this](OrvoHandle h, const std::uint8_t *mac, const char *password) -> std::int32_t {
        if (h != FakeLibrary::Handle())
            return -1;
        return Command(mac, password, [](DeviceRecord &) {});
    };
}

DeviceRecord *FakeNetwork::Find(const std::uint8_t *mac) {
    for (DeviceRecord &device : m_devices)
        if (std::memcmp(device.mac, mac, sizeof device.mac) == 0)
            return &device;
    return nullptr;
}

std::int32_t FakeNetwork::Command(const std::uint8_t *mac, const char *password,
                                  const std::function<void(DeviceRecord &)> &change) {
    if (mac == nullptr)
        return -1;
    // The wait comes before the lookup, so a removed device still waits on a hold and then gives
    // -2. Only commands that find their device are logged. A nonzero SetResult for that byte is
    // returned after logging, without applying change.
    std::unique_lock lock(m_mutex);
    ++m_waiting;
    // Passes when not held and, under HoldAfter, while the allowance is above 0; e.g. HoldAfter(2)
    // lets two commands through, and the third waits for Release.
    m_wake.wait(lock, [this] { return !m_held && (!m_holdAfter || *m_holdAfter > 0); });
    if (m_holdAfter)
        --*m_holdAfter;
    // m_waiting counts only the threads blocked in the wait above.
    --m_waiting;
    DeviceRecord *device = Find(mac);
    if (device == nullptr)
        return -2;
    m_commands.push_back(mac[5]);
    m_passwords.emplace_back(password != nullptr ? password : "");
    // Results are keyed by the last MAC byte, so devices sharing that byte share a result.
    const auto result = m_results.find(mac[5]);
    if (result != m_results.end() && result->second != 0)
        return result->second;
    change(*device);
    return 0;
}

void FakeNetwork::Add(const DeviceRecord &record) {
    std::lock_guard lock(m_mutex);
    m_devices.push_back(record);
    // Every added device lists DHCP as a valid field, whatever the record said.
    m_devices.back().validFields |= VALID_DHCP;
}

DeviceRecord FakeNetwork::Device(int lastMacByte) const {
    std::lock_guard lock(m_mutex);
    // The first device with that last byte wins; a zeroed record means none matched.
    for (const DeviceRecord &device : m_devices)
        if (device.mac[5] == lastMacByte)
            return device;
    return {};
}

void FakeNetwork::SetDevice(const DeviceRecord &record) {
    std::lock_guard lock(m_mutex);
    // Matches by the full MAC; a record for an unknown device is ignored, not added.
    if (DeviceRecord *device = Find(record.mac))
        *device = record;
}

void FakeNetwork::Remove(int lastMacByte) {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_devices, [&](const DeviceRecord &device) { return device.mac[5] == lastMacByte; });
}

std::vector<std::uint8_t> FakeNetwork::Commands() const {
    std::lock_guard lock(m_mutex);
    return m_commands;
}

std::vector<std::string> FakeNetwork::Passwords() const {
    std::lock_guard lock(m_mutex);
    return m_passwords;
}

void FakeNetwork::Hold() {
    std::lock_guard lock(m_mutex);
    m_held = true;
}

void FakeNetwork::HoldAfter(std::size_t commands) {
    std::lock_guard lock(m_mutex);
    m_holdAfter = commands;
}

void FakeNetwork::Release() {
    {
        std::lock_guard lock(m_mutex);
        m_held = false;
        m_holdAfter.reset();
    }
    m_wake.notify_all();
}

int FakeNetwork::Waiting() const {
    std::lock_guard lock(m_mutex);
    return m_waiting;
}

void FakeNetwork::SetResult(int lastMacByte, std::int32_t result) {
    std::lock_guard lock(m_mutex);
    m_results[lastMacByte] = result;
}

int FakeNetwork::Searches() const {
    std::lock_guard lock(m_mutex);
    return m_searches;
}

SearchHold::SearchHold(FakeLibrary &fake) {
    // The search thread sets m_searching and blocks on the semaphore. The probe timer on the
    // user-interface thread sees the flag, runs the check once and releases the search. The probe
    // starts only in OnHeld.
    fake.m_duringSearch = [this] {
        m_searching = true;
        m_release.acquire();
    };
    QObject::connect(&m_probe, &QTimer::timeout, [this] {
        if (!m_searching || m_checked)
            return;
        m_checked = true;
        m_check();
        m_release.release();
    });
}

void SearchHold::OnHeld(std::function<void()> check) {
    m_check = std::move(check);
    // Polls every 5 ms; m_checked keeps later ticks from running the check again.
    m_probe.start(5);
}

ModalWatcher::ModalWatcher() {
    connect(&m_timer, &QTimer::timeout, this, &ModalWatcher::Poll);
    m_timer.start(10);
}

ModalWatcher &ModalWatcher::Then(Handler handler) {
    m_handlers.push_back(std::move(handler));
    // Returns the watcher so that handlers can be chained.
    return *this;
}

ModalWatcher::Handler ModalWatcher::AcceptBox() {
    return [this](QWidget *w) {
        auto *box = qobject_cast<QMessageBox *>(w);
        Box record;
        if (box != nullptr) {
            record.caption = box->windowTitle();
            record.text = box->text();
            // True only when the box has exactly one button and that button is OK.
            record.okOnly = box->buttons().size() == 1 && box->standardButtons() == QMessageBox::Ok;
            record.noIcon = box->icon() == QMessageBox::NoIcon;
            m_boxes << record;
            // Clicking OK closes the box, so the code under test returns from showing it.
            box->button(QMessageBox::Ok)->click();
        } else {
            // Any other modal window is recorded with its class name as the caption and then
            // closed, so a test comparing boxes fails instead of waiting.
            m_boxes << Box{
                QStringLiteral("<not a message box: %1>").arg(w->metaObject()->className()), {}, false, false};
            w->close();
        }
    };
}

void ModalWatcher::Poll() {
    QWidget *modal = QApplication::activeModalWidget();
    // Nothing happens while there is no new visible modal window or once every handler is used.
    // m_seen keeps a window from being handed on twice.
    if (modal == nullptr || !modal->isVisible() || Done() || m_seen.contains(modal))
        return;
    m_seen << modal;
    // Run the handler from a timer of its own: a handler that opens further
    // modal windows keeps this watcher's timer free to see them.
    Handler handler = m_handlers[m_next++];
    // The QPointer lets the queued call skip a window destroyed before it runs.
    QPointer<QWidget> target(modal);
    QTimer::singleShot(0, this, [handler, target] {
        if (target)
            handler(target);
    });
}

void VerifyOneBox(const ModalWatcher &watcher, const QString &text) {
    // QVERIFY and QCOMPARE return from this helper on failure, not from the calling test, which
    // goes on unless it checks for failure.
    QVERIFY(watcher.Done());
    QCOMPARE(watcher.m_boxes.size(), 1);
    QCOMPARE(watcher.m_boxes[0].text, text);
    QCOMPARE(watcher.m_boxes[0].caption, AppName());
    QVERIFY(watcher.m_boxes[0].okOnly);
    QVERIFY(watcher.m_boxes[0].noIcon);
}

QString ControlText(QWidget *dialog, int id) {
    const QList<QWidget *> children = dialog->findChildren<QWidget *>();
    for (QWidget *w : children) {
        // Matches the controlId property on direct children only. The first label, line edit or
        // button found wins, and an empty string means none matched.
        if (w->property("controlId").toInt() != id || w->parentWidget() != dialog)
            continue;
        if (auto *label = qobject_cast<QLabel *>(w))
            return label->text();
        if (auto *edit = qobject_cast<QLineEdit *>(w))
            return edit->text();
        if (auto *button = qobject_cast<QAbstractButton *>(w))
            return button->text();
    }
    return QString();
}

void SaveAs(QWidget *fileDialog, const QString &path) {
    auto *dialog = qobject_cast<QFileDialog *>(fileDialog);
    QVERIFY2(dialog != nullptr, "not a file dialog");
    // Works only with a widget-based QFileDialog that has a line edit named fileNameEdit;
    // otherwise the helper fails here.
    auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    QVERIFY2(name != nullptr, "the file dialog has no file name field");
    name->setText(path);
    // Accepting the dialog takes the typed path as the chosen file.
    QMetaObject::invokeMethod(dialog, "accept");
}

QList<QStringList> ParseCsv(const QByteArray &text) {
    std::optional<orvofmt::CsvError> error;
    const auto records = orvofmt::ReadCsv(std::string_view(text.constData(), static_cast<std::size_t>(text.size())),
                                          error, orvofmt::CsvLines::Written);
    // A parse error gives an empty list, the same as text with no records, so a test should also
    // compare the number of records.
    if (error)
        return {};
    QList<QStringList> out;
    for (const auto &record : records) {
        QStringList fields;
        for (const auto &field : record.fields)
            fields << QString::fromUtf8(field.data(), static_cast<qsizetype>(field.size()));
        out << fields;
    }
    return out;
}
