/*
 * Checks os-release parsing, the description of the running machine and the choice of a language
 * tag from POSIX locale names. The parsing and locale cases pass in fixed strings, so only the
 * machine test depends on the host it runs on.
 */
#include "lib/presence/os_info.hpp"

#include <gtest/gtest.h>
#include <sys/utsname.h>

namespace torvex::presence {
namespace {

TEST(OsRelease, ReadsPlainAndQuotedValues) {
  // VERSION_ID ends in CR LF, so its expected "12" needs both the quotes and the carriage return
  // dropped.
  const char* text =
      "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
      "NAME='Debian GNU/Linux'\n"
      "VERSION_ID=\"12\"\r\n"
      "ID=debian\n"
      "VERSION_CODENAME=bookworm\n"
      "ESCAPED=\"a \\\"b\\\" \\\\c\"\n";
  EXPECT_EQ(os_release_value(text, "VERSION_ID"), "12");
  EXPECT_EQ(os_release_value(text, "ID"), "debian");
  EXPECT_EQ(os_release_value(text, "NAME"), "Debian GNU/Linux");
  EXPECT_EQ(os_release_value(text, "PRETTY_NAME"), "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(os_release_value(text, "ESCAPED"), "a \"b\" \\c");
  // A key must match whole: VERSION merely begins VERSION_ID and VERSION_CODENAME, and an absent
  // key gives the empty text.
  EXPECT_EQ(os_release_value(text, "VERSION"), "");
}

TEST(OsInfo, DescribesThisMachine) {
  const auto info = current_os_info();
  struct utsname names {};
  ASSERT_EQ(::uname(&names), 0);
  EXPECT_EQ(info.platform, "linux");
  EXPECT_EQ(info.os_type, "linux");
  EXPECT_EQ(info.family, "unix");
  EXPECT_EQ(info.arch, names.machine);
  EXPECT_EQ(info.exe_extension, "");
  EXPECT_FALSE(info.version.empty());
}

TEST(Locale, TurnsPosixNamesIntoLanguageTags) {
  EXPECT_EQ(locale_tag(nullptr, nullptr, "de_DE.UTF-8"), "de-DE");
  EXPECT_EQ(locale_tag("fr_CA.UTF-8@euro", "de_DE", "en_US"), "fr-CA");
  // An empty first name counts as unset, so the second one decides.
  EXPECT_EQ(locale_tag("", "pt_BR", "en_US"), "pt-BR");
  EXPECT_EQ(locale_tag(nullptr, nullptr, "C.UTF-8"), "");
  EXPECT_EQ(locale_tag(nullptr, nullptr, "POSIX"), "");
  EXPECT_EQ(locale_tag(nullptr, nullptr, nullptr), "");
}

}  // namespace
}  // namespace torvex::presence
