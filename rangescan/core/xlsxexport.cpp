#include "rangescan/core/xlsxexport.h"

#include "common/files.h"

#include <xlsxwriter.h>

#include <cerrno>
#include <cstdlib>

#include <dlfcn.h>
#include <unistd.h>

namespace tessaly {

namespace {

constexpr lxw_col_t kColHost = 1;   // B
constexpr lxw_col_t kColTime = 2;   // C
constexpr lxw_col_t kColName = 3;   // D
constexpr lxw_col_t kColMac = 4;    // E, only with the link shown
constexpr lxw_col_t kColMaker = 5;  // F, only with the link shown
constexpr lxw_row_t kHeaderRow = 3; // row 4; rows 1 to 3 and column A stay empty

// libxlsxwriter is loaded when the first workbook is written, not when the program
// starts: it brings libcrypto, minizip and zlib along, and loading them costs every start
// of tessaly-scan a few milliseconds, more than a whole scan of a network that answers
// at once. The header still gives every function its type, and the library's file name
// (its soname) is the one of the version the header belongs to.
constexpr const char* kLibraryName = "libxlsxwriter.so." LXW_SOVERSION;

struct XlsxWriter
{
    decltype(&::workbook_new) workbookNew = nullptr;
    decltype(&::workbook_add_worksheet) addWorksheet = nullptr;
    decltype(&::worksheet_write_string) writeString = nullptr;
    decltype(&::workbook_close) close = nullptr;
    decltype(&::lxw_strerror) strerror = nullptr;
    std::string loadError; // empty when every function was found
};

template <typename F> bool resolve(void* library, const char* name, F& function)
{
    function = reinterpret_cast<F>(::dlsym(library, name));
    return function != nullptr;
}

const XlsxWriter& xlsxWriter()
{
    static const XlsxWriter writer = [] {
        XlsxWriter w;
        // Loaded once and kept for the life of the process.
        void* library = ::dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            const char* why = ::dlerror();
            w.loadError = "the spreadsheet library could not be loaded (" +
                          std::string(why ? why : kLibraryName) + ")";
            return w;
        }
        if (!resolve(library, "workbook_new", w.workbookNew) ||
            !resolve(library, "workbook_add_worksheet", w.addWorksheet) ||
            !resolve(library, "worksheet_write_string", w.writeString) ||
            !resolve(library, "workbook_close", w.close) ||
            !resolve(library, "lxw_strerror", w.strerror)) {
            w.loadError = "the spreadsheet library " + std::string(kLibraryName) +
                          " lacks a function it needs";
        }
        return w;
    }();
    return writer;
}

// A grid of 255 rows is some 10 KiB; anything near this is not a workbook of ours.
constexpr std::size_t kWorkbookSizeLimit = 64 * 1024 * 1024;

// A folder that only this user can enter, for the file that libxlsxwriter writes by name.
struct PrivateFolder
{
    std::string path;
    std::string file;

    ~PrivateFolder()
    {
        if (path.empty())
            return;
        ::unlink(file.c_str());
        ::rmdir(path.c_str());
    }
};

bool writeWorkbook(const std::string& path, int first, int last,
                   const std::function<PingResult(int slot)>& readSlot, const LinkColumns& link,
                   std::string* error)
{
    const auto fail = [&](const std::string& reason) {
        if (error)
            *error = "Could not write the workbook \"" + path + "\": " + reason;
        return false;
    };

    const XlsxWriter& xlsx = xlsxWriter();
    if (!xlsx.loadError.empty())
        return fail(xlsx.loadError);

    // libxlsxwriter writes its file by name when the workbook is closed; it writes it in a
    // private folder, and the finished bytes then replace the target the way every file of
    // the program is replaced (files.h), so a failed export never leaves a half workbook.
    int madeError = 0;
    const std::string made = makePrivateFolder(temporaryRoot(), "tessaly-xlsx-", &madeError);
    if (made.empty())
        return fail("no temporary folder could be made for it (" + errnoText(madeError) + ")");
    PrivateFolder folder{made, made + "/grid.xlsx"};
    const std::string& temp = folder.file;

    lxw_workbook* workbook = xlsx.workbookNew(temp.c_str());
    if (!workbook)
        return fail("the workbook could not be created");

    lxw_error written = LXW_NO_ERROR;
    lxw_worksheet* sheet = xlsx.addWorksheet(workbook, "Grid Data");
    const auto put = [&](lxw_row_t row, lxw_col_t col, const std::string& text) {
        if (written == LXW_NO_ERROR)
            written = xlsx.writeString(sheet, row, col, text.c_str(), nullptr);
    };
    if (sheet) {
        put(kHeaderRow, kColHost, "IP");
        put(kHeaderRow, kColTime, "Time");
        put(kHeaderRow, kColName, "Hostname");
        if (link.shown) {
            put(kHeaderRow, kColMac, std::string(kHardwareAddressHeading));
            put(kHeaderRow, kColMaker, "Maker");
        }
        for (int s = first; s <= last && written == LXW_NO_ERROR; ++s) {
            const PingResult r = readSlot(s);
            if (r.error < 0)
                continue; // the row stays empty; the rows after it keep their places
            const auto row = static_cast<lxw_row_t>(kHeaderRow + 1 + (s - first));
            put(row, kColHost, r.host);
            put(row, kColTime, std::to_string(r.time));
            const bool present = link.shown && r.error != 0 && r.present;
            put(row, kColName,
                r.error == 0 ? r.hostname
                             : std::string(present ? kPresentNoEcho : kHostNotResponse));
            if (link.shown && !r.mac.empty()) {
                put(row, kColMac, r.mac);
                const std::string maker = link.maker ? link.maker(r.mac) : std::string();
                if (!maker.empty())
                    put(row, kColMaker, maker);
            }
        }
    }

    // workbook_close also frees the workbook, so it runs on every path.
    errno = 0;
    const lxw_error closed = xlsx.close(workbook);
    const int closeErrno = errno;
    if (!sheet || written != LXW_NO_ERROR || closed != LXW_NO_ERROR) {
        if (!sheet)
            return fail("the worksheet could not be added");
        if (written != LXW_NO_ERROR)
            return fail(xlsx.strerror(written));
        // The library's own text is generic ("Error creating output xlsx file"); the
        // system's reason (disk full, file too large, ...) is what the user can act on.
        std::string why = xlsx.strerror(closed);
        if (closeErrno != 0)
            why += " (" + errnoText(closeErrno) + ")";
        return fail(why);
    }

    const FileContent bytes = readWholeFile(temp, kWorkbookSizeLimit);
    if (bytes.status != ReadStatus::Read)
        return fail(bytes.status == ReadStatus::Missing ? errnoText(ENOENT) : bytes.reason);
    std::string reason;
    if (!replaceWholeFile(path, bytes.bytes, LinkRule::ReplaceLink, &reason))
        return fail(reason);
    return true;
}

} // namespace

bool writeGridWorkbook(const std::string& path, int first, int last,
                       const std::function<PingResult(int slot)>& readSlot, std::string* error)
{
    return writeWorkbook(path, first, last, readSlot, LinkColumns{}, error);
}

bool writeGridWorkbook(const std::string& path, const RangeReportInput& report, std::string* error)
{
    return writeWorkbook(
        path, report.first, report.last,
        [&report](int slot) {
            const long index = static_cast<long>(slot) - report.first;
            if (index < 0 || index >= static_cast<long>(report.results.size()))
                return PingResult{};
            return report.results[static_cast<std::size_t>(index)];
        },
        report.link, error);
}

std::string workbookScanName(const RangeReportInput& report)
{
    if (report.results.empty())
        return "no range scan yet";
    const std::string network =
        report.start[0] + '.' + report.start[1] + '.' + report.start[2] + '.';
    if (!report.rangeMode)
        return "the scan of " + network + report.start[3] + " of " + report.dateText;
    return "the range scan " + network + std::to_string(report.first) + " - " + network +
           std::to_string(report.last) + " of " + report.dateText;
}

} // namespace tessaly
