// The doctor's findings and their report: one line per finding with its
// verdict, the evidence and the fix in words, as a table or as JSON.
#ifndef BRISEL_CLI_DOCTOR_REPORT_H
#define BRISEL_CLI_DOCTOR_REPORT_H

#include "output.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace orvocli {

enum class Verdict { Ok, Warning, Problem };

struct Finding {
    std::string check;  // interfaces, privileges, capture, reverse_path, devices
    std::string kind;   // what was found, one word per kind (see orvo(1))
    Verdict verdict = Verdict::Ok;
    std::string text;            // the evidence
    std::string fix;             // empty: nothing to do
    Json data = Json::object();  // further keys of the JSON object
};

class DoctorReport {
public:
    void Add(Finding finding) { findings_.push_back(std::move(finding)); }
    void Skipped(const std::string &what) { skipped_.push_back(what); }
    const std::vector<Finding> &Findings() const { return findings_; }

    Verdict Worst() const;
    // 1 for a problem, else 0.
    int ExitStatus() const;
    // Format::Table or Format::Json.
    std::string Text(Format format) const;

private:
    std::vector<Finding> findings_;
    std::vector<std::string> skipped_;
};

const char *VerdictName(Verdict verdict);

}  // namespace orvocli

#endif
