#include "rangescan/xlsxexport.h"

#include "rangescan/rangereport.h"

#include <xlsxwriter.h>

#include <cerrno>
#include <system_error>

#include <unistd.h>

namespace tessaly {

namespace {

constexpr lxw_col_t kColHost = 1;   // B
constexpr lxw_col_t kColTime = 2;   // C
constexpr lxw_col_t kColName = 3;   // D
constexpr lxw_row_t kHeaderRow = 3; // row 4; rows 1 to 3 and column A stay empty

} // namespace

bool writeGridWorkbook(const std::string& path, int first, int last,
                       const std::function<PingResult(int slot)>& readSlot, std::string* error)
{
    const auto fail = [&](const std::string& reason) {
        if (error)
            *error = "Could not write the workbook \"" + path + "\": " + reason;
        return false;
    };

    // libxlsxwriter only writes the file at workbook_close; it goes to a name of its own
    // and takes the real name once it is complete.
    std::string reason;
    const std::string temp = createFileBeside(path, nullptr, &reason);
    if (temp.empty()) {
        if (error)
            *error = reason;
        return false;
    }

    lxw_workbook* workbook = workbook_new(temp.c_str());
    if (!workbook) {
        ::unlink(temp.c_str());
        return fail("the workbook could not be created");
    }

    lxw_error written = LXW_NO_ERROR;
    lxw_worksheet* sheet = workbook_add_worksheet(workbook, "Grid Data");
    const auto put = [&](lxw_row_t row, lxw_col_t col, const std::string& text) {
        if (written == LXW_NO_ERROR)
            written = worksheet_write_string(sheet, row, col, text.c_str(), nullptr);
    };
    if (sheet) {
        put(kHeaderRow, kColHost, "IP");
        put(kHeaderRow, kColTime, "Time");
        put(kHeaderRow, kColName, "Hostname");
        for (int s = first; s <= last && written == LXW_NO_ERROR; ++s) {
            const PingResult r = readSlot(s);
            if (r.error < 0)
                continue; // the row stays empty; the rows after it keep their places
            const auto row = static_cast<lxw_row_t>(kHeaderRow + 1 + (s - first));
            put(row, kColHost, r.host);
            put(row, kColTime, std::to_string(r.time));
            put(row, kColName, r.error == 0 ? r.hostname : std::string("Host not response"));
        }
    }

    // workbook_close also frees the workbook, so it runs on every path.
    errno = 0;
    const lxw_error closed = workbook_close(workbook);
    const int closeErrno = errno;
    if (!sheet || written != LXW_NO_ERROR || closed != LXW_NO_ERROR) {
        ::unlink(temp.c_str());
        if (!sheet)
            return fail("the worksheet could not be added");
        if (written != LXW_NO_ERROR)
            return fail(lxw_strerror(written));
        // The library's own text is generic ("Error creating output xlsx file"); the
        // system's reason (disk full, file too large, ...) is what the user can act on.
        std::string why = lxw_strerror(closed);
        if (closeErrno != 0)
            why += " (" + std::generic_category().message(closeErrno) + ")";
        return fail(why);
    }

    if (!replaceFile(temp, path, &reason)) {
        if (error)
            *error = reason;
        return false;
    }
    return true;
}

} // namespace tessaly
