// The one exception the provisioning engine throws: a failure of this
// machine, or a stop asked for while a search waited. Everything that can
// be wrong with a plan or a device is a value instead (problems, statuses).
#ifndef BRISEL_PROVISION_ERROR_H
#define BRISEL_PROVISION_ERROR_H

#include <stdexcept>
#include <string>

namespace provision {

class Error : public std::runtime_error {
public:
    enum class Kind {
        Local,        // this machine cannot do it: no interface, no socket, no event
        Interrupted,  // the caller's stop came before the search ended; nothing was sent
    };
    Error(Kind kind, const std::string &message) : std::runtime_error(message), kind_(kind) {}
    Kind GetKind() const { return kind_; }

private:
    Kind kind_;
};

}  // namespace provision

#endif
