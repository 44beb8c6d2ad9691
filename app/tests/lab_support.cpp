/*
 * Checks that a test process sits in a lab's client network namespace, and starts device
 * simulators in the lab's device namespaces. InsideLab and SimulatedDevice both rely on
 * BRISEL_LAB_NAME: the first refuses without it, the second builds namespace names from it.
 */
#include "lab_support.h"

#include <QByteArray>
#include <QDeadlineTimer>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/stat.h>

bool InsideLab(QString *why) {
    // Stores the reason only when the caller asked for one and returns false, so each refusal
    // below is one line.
    auto refuse = [why](const QString &reason) {
        if (why != nullptr)
            *why = reason;
        return false;
    };
    if (qEnvironmentVariableIsEmpty("BRISEL_LAB_NAME"))
        return refuse(QStringLiteral("not started by run_in_lab.sh"));
    struct stat own {};
    struct stat host {};
    if (stat("/proc/self/ns/net", &own) != 0)
        return refuse(QStringLiteral("cannot read the network namespace"));
    // Equal inode and device numbers of the two namespace links mean this process shares PID 1's
    // network namespace; if PID 1's link cannot be read, this comparison is skipped and the
    // interface check decides.
    if (stat("/proc/1/ns/net", &host) == 0 && own.st_ino == host.st_ino && own.st_dev == host.st_dev)
        return refuse(QStringLiteral("running in the machine's own network namespace"));
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return refuse(QStringLiteral("cannot list the interfaces"));
    QString problem;
    int labInterfaces = 0;
    for (ifaddrs *entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET)
            continue;
        if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0)
            continue;
        const std::uint32_t address = ntohl(reinterpret_cast<const sockaddr_in *>(entry->ifa_addr)->sin_addr.s_addr);
        if ((address & 0xFFFF0000u) == 0x0A4D0000u)
            ++labInterfaces;
        else
            problem = QStringLiteral("interface %1 has an address outside 10.77.0.0/16")
                          .arg(QString::fromLocal8Bit(entry->ifa_name));
    }
    freeifaddrs(list);
    if (!problem.isEmpty())
        return refuse(problem);
    if (labInterfaces == 0)
        return refuse(QStringLiteral("no lab interface is up"));
    return true;
}

QString DeviceAddress(int link) {
    return QStringLiteral("10.77.%1.2").arg(link);
}

// Runs the simulator through ip netns exec: with lab name L and link 2 the namespace is L-d2 and
// the interface d2. The constructor blocks until the simulator prints ready, exits, or 60 s pass,
// polling standard output every 100 ms; standard error read by then goes to m_errors.
SimulatedDevice::SimulatedDevice(int link, const QStringList &args) {
    const QString lab = qEnvironmentVariable("BRISEL_LAB_NAME");
    QStringList command = {QStringLiteral("netns"),
                           QStringLiteral("exec"),
                           QStringLiteral("%1-d%2").arg(lab).arg(link),
                           qEnvironmentVariable("BRISEL_SIMULATOR"),
                           QStringLiteral("--interface"),
                           QStringLiteral("d%1").arg(link)};
    command << args;
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start(QStringLiteral("ip"), command);
    QByteArray output;
    const QDeadlineTimer deadline(60000);
    while (!deadline.hasExpired() && m_process.state() != QProcess::NotRunning) {
        m_process.waitForReadyRead(100);
        output += m_process.readAllStandardOutput();
        if (output.contains("ready")) {
            m_ready = true;
            break;
        }
    }
    m_errors = QString::fromLocal8Bit(m_process.readAllStandardError());
}

SimulatedDevice::~SimulatedDevice() {
    if (m_process.state() == QProcess::NotRunning)
        return;
    // Sends SIGTERM first and kills only if the simulator has not ended within 5 s.
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(2000);
    }
}
