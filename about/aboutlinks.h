#pragma once
// Where the about window's links lead. Kept in one place so that a new site or mailbox
// is a single edit.

namespace tessaly {

inline constexpr const char* SiteAddress = "https://velquin.example/tessaly/";
// The site's download page, which offers the build for each system; never one installer.
inline constexpr const char* DownloadAddress = "https://velquin.example/download/";
inline constexpr const char* DeveloperMailAddress =
    "mailto:developer@velquin.example?subject=Velquin%20Tessaly&body=Hello";
inline constexpr const char* BugReportMailAddress =
    "mailto:support@velquin.example?subject=Velquin%20Tessaly%20bug%20report";

} // namespace tessaly
