/* setup_test_support.h: what the installer reader tests share: the fixture
 * folder, the captured setup log and folder tree helpers. */
#ifndef QUENDAR_SETUP_TEST_SUPPORT_H
#define QUENDAR_SETUP_TEST_SUPPORT_H

#include "setup.h"

#include <map>
#include <string>
#include <vector>

/* The fixture folder made at build time (Windows path), and one file in it. */
std::string fixture(const std::string &relative);

/* Captures setup_log lines from now on; log_lines gives them. */
void log_capture(void);
const std::vector<std::string> &log_lines(void);
bool log_has(const std::string &text);

/* Every file below a folder, by relative path ("A\B.TXT"), with its bytes. */
std::map<std::string, std::string> tree_files(const std::string &folder);

/* The names directly in a folder. */
std::vector<std::string> folder_names(const std::string &folder);

std::string file_bytes(const std::string &path);

/* Makes link lead to the folder target: a junction where the system makes
 * them, else (under Wine) a symbolic link of the host, which Wine reports as
 * a reparse point; false when neither can be made. */
bool make_folder_link(const std::string &link, const std::string &target);

#endif
