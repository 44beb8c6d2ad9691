// What the batch window writes that the provisioning engine does not offer
// itself: a plan of any rows as the CSV file `orvo apply` reads, and a
// device as the JSON object the report of `orvo apply` holds.
#ifndef BRISEL_APP_BATCH_WRITERS_H
#define BRISEL_APP_BATCH_WRITERS_H

#include <provision/address_rules.h>
#include <provision/plan.h>
#include <provision/report.h>

#include <string>
#include <vector>

// The header row and one row per plan row in the order given, CR LF line
// ends; empty values as empty fields, texts as orvofmt::CsvField writes
// them. ParsePlan reads it back to the same rows.
std::string PlanCsv(const std::vector<provision::PlanRow> &rows);

// A device the way the tool's JSON shows one, with the name of this host's
// interface that reached it (null when none of local holds its address).
provision::RecordJson ReportRecordJson(provision::LocalAddresses local);

#endif
