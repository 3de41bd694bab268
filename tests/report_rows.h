#pragma once
// A row of a report of one's own, made from a test user as the USERS file
// would hold it.
#include <cstdint>
#include <string>
#include <vector>

#include "custom/report_output.h"
#include "custom/report_ranking.h"
#include "test_support.h"

namespace zental::testing {

inline ReportRow report_row(int rank, std::int32_t record, const TestUser& user, RankBy rank_by) {
    const std::string bytes = user_record(user);
    ReportRow row;
    row.rank = rank;
    row.record_number = record;
    row.fields = user_record_from(reinterpret_cast<const std::uint8_t*>(bytes.data()));
    row.value = rank_value(rank_by, row.fields);
    return row;
}

// Checks JSON files in `dir` against docs/report.schema.json with Python's
// jsonschema: exit status 0 when all fit, 77 when jsonschema is missing,
// 127 when Python is.
inline RunResult check_report_schema(const std::string& dir, const std::vector<std::string>& files) {
    write_file(dir + "/check_schema.py",
               "import json, sys\n"
               "try:\n    import jsonschema\nexcept ImportError:\n    sys.exit(77)\n"
               "schema = json.load(open(sys.argv[1]))\n"
               "jsonschema.Draft7Validator.check_schema(schema)\n"
               "for path in sys.argv[2:]:\n    jsonschema.validate(json.load(open(path)), schema)\n");
    // Debian's own Python, whose python3-jsonschema the CI installs, before
    // any other on the PATH.
    const bool debian_python = file_exists("/usr/bin/python3");
    std::vector<std::string> args;
    if (!debian_python) args.push_back("python3");
    args.push_back("check_schema.py");
    args.push_back(std::string(ZENTAL_SOURCE_DIR) + "/docs/report.schema.json");
    args.insert(args.end(), files.begin(), files.end());
    return run_program(debian_python ? "/usr/bin/python3" : "/usr/bin/env", args, dir);
}

}  // namespace zental::testing
