// For the application's lab tests, which run inside the client namespace of
// a lab that run_in_lab.sh built: the guard that refuses any other place,
// and simulated devices started in the lab's device namespaces.
#ifndef BRISEL_APP_LAB_SUPPORT_H
#define BRISEL_APP_LAB_SUPPORT_H

#include <QProcess>
#include <QString>
#include <QStringList>

// Whether this process runs in a lab's client namespace: not the machine's
// own namespace, and every interface that is up (loopback aside) carries
// only 10.77.x.y addresses. When not, why says what is wrong.
bool InsideLab(QString *why);

// The device address of link k: 10.77.k.2.
QString DeviceAddress(int link);

// One orvo-simulator playing devices on link k of the lab, stopped when
// this object goes away.
class SimulatedDevice {
public:
    SimulatedDevice(int link, const QStringList &args);
    ~SimulatedDevice();
    SimulatedDevice(const SimulatedDevice &) = delete;
    SimulatedDevice &operator=(const SimulatedDevice &) = delete;

    // True once the simulator listens.
    bool Ready() const { return m_ready; }
    QString Errors() const { return m_errors; }

private:
    QProcess m_process;
    bool m_ready = false;
    QString m_errors;
};

#endif
