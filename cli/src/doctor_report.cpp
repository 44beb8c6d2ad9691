/*
 * Renders a DoctorReport in one of two forms. The JSON form is an object holding the overall
 * verdict, the skipped checks and one object per finding. The text form is a padded table followed
 * by a Skipped line. Worst compares verdicts by their enum order, so Problem outranks Warning and
 * Warning outranks Ok, and ExitStatus is derived from that result.
 */
#include "doctor_report.h"

#include "failure.h"
#include "record_format.h"

#include <algorithm>

namespace orvocli {

const char *VerdictName(Verdict verdict) {
    switch (verdict) {
    case Verdict::Ok:
        return "ok";
    case Verdict::Warning:
        return "warning";
    case Verdict::Problem:
        return "problem";
    }
    // Reached only for a value outside the three enumerators.
    return "problem";
}

Verdict DoctorReport::Worst() const {
    Verdict worst = Verdict::Ok;
    // An empty report stays Ok.
    for (const Finding &finding : findings_)
        worst = std::max(worst, finding.verdict);
    return worst;
}

int DoctorReport::ExitStatus() const {
    return Worst() == Verdict::Problem ? kExitRefused : kExitSuccess;
}

std::string DoctorReport::Text(Format format) const {
    if (format == Format::Json) {
        Json report = Json::object();
        report["verdict"] = VerdictName(Worst());
        report["skipped"] = skipped_;
        Json list = Json::array();
        for (const Finding &finding : findings_) {
            Json item = Json::object();
            item["check"] = finding.check;
            item["kind"] = finding.kind;
            item["verdict"] = VerdictName(finding.verdict);
            item["text"] = finding.text;
            if (!finding.fix.empty())
                item["fix"] = finding.fix;
            // The data keys are written after the fixed ones, so a data key named like a fixed
            // field replaces it.
            for (const auto &[key, value] : finding.data.items())
                item[key] = value;
            list.push_back(std::move(item));
        }
        report["findings"] = std::move(list);
        // The replace handler substitutes invalid UTF-8 instead of throwing while dumping.
        return report.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
    }
    // The column is at least as wide as its "CHECK" title, plus two spaces of gap.
    std::size_t checkWidth = 5;
    for (const Finding &finding : findings_)
        checkWidth = std::max(checkWidth, finding.check.size());
    const auto pad = [](std::string text, std::size_t width) {
        // resize never shortens here, so an overlong text stays whole and only pushes the next
        // column right.
        text.resize(std::max(text.size(), width), ' ');
        return text;
    };
    std::string out = pad("VERDICT", 9) + pad("CHECK", checkWidth + 2) + "FINDING\n";
    for (const Finding &finding : findings_) {
        std::string line = finding.text;
        if (!finding.fix.empty())
            line += " -- fix: " + finding.fix;
        out += pad(VerdictName(finding.verdict), 9) + pad(finding.check, checkWidth + 2) +
               orvofmt::EscapeControls(line) + "\n";
    }
    if (!skipped_.empty()) {
        std::string skipped;
        for (const std::string &what : skipped_)
            skipped += (skipped.empty() ? "" : ", ") + what;
        out += "Skipped: " + skipped + "\n";
    }
    return out;
}

}  // namespace orvocli
