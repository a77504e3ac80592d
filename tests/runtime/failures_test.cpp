/*
 * Checks the exception classes: their names and inheritance, the position that tells raise sites
 * apart, and the messages built from templates or I/O result codes. Except in the last test the
 * objects are constructed without being thrown, since name, message and position are there from
 * construction on. Expected texts with umlauts go through SystemText before the comparison.
 */
#include "runtime/failures.h"

#include <gtest/gtest.h>

#include "support/system_text.h"

namespace bildgroesse {
namespace {

std::uint32_t PositionOfFirstSite() { return EJPEG("a").CodePosition(); }
// The body repeats the function above word for word, so only the place of construction can make
// the positions differ.
std::uint32_t PositionOfSecondSite() { return EJPEG("a").CodePosition(); }

TEST(Failures, CodePositionIdentifiesTheRaiseSite) {
  EXPECT_EQ(PositionOfFirstSite(), PositionOfFirstSite());
  EXPECT_NE(PositionOfFirstSite(), PositionOfSecondSite());
}

TEST(Failures, ClassNamesFollowTheTree) {
  const EOutOfResources resources("x");
  // Asked through the base reference, the name must come from the object's real class and not from
  // the type of the reference.
  const EOutOfMemory& as_memory = resources;
  EXPECT_STREQ(as_memory.ClassName(), "EOutOfResources");
  EXPECT_NE(dynamic_cast<const EHeapException*>(&as_memory), nullptr);
  const EWriteError write("x");
  EXPECT_NE(dynamic_cast<const EFilerError*>(&write), nullptr);
  EXPECT_NE(dynamic_cast<const EStreamError*>(&write), nullptr);
  // The detour over Exception makes dynamic_cast find the class at run time; a plain upcast would
  // be settled at compile time. The temporary lives until the whole expression ends.
  EXPECT_NE(dynamic_cast<const EInvalidGraphic*>(
                static_cast<const Exception*>(&static_cast<const EJPEG&>(EJPEG("x")))),
            nullptr);
}

TEST(Failures, MessagesFillTheirTemplates) {
  EXPECT_EQ(EJPEG("JPEG-Fehler #%d", {53}).Message(), "JPEG-Fehler #53");
  EXPECT_EQ(EFOpenError("Datei %s kann nicht geöffnet werden", {"a b.jpg"}).Message(),
            testing_support::SystemText("Datei a b.jpg kann nicht geöffnet werden"));
  // Only the template is the tool's text: what fills it stays as it is.
  EXPECT_EQ(EFOpenError("Datei %s kann nicht geöffnet werden", {"\xC3\xBC.jpg"}).Message(),
            "Datei \xC3\xBC.jpg" + testing_support::SystemText(" kann nicht geöffnet werden"));
  EXPECT_EQ(EExternalException("Externe Exception %x", {0xC0000094u}).Message(),
            "Externe Exception C0000094");
}

struct IOCase {
  int io_result;
  const char* message;
};

// Codes without a text of their own fall back to their number, sign included: 105 does so although
// 101 and 106 have texts.
constexpr IOCase kIOCases[] = {
    {2, "Datei nicht gefunden"},
    {3, "Ungültiger Dateiname"},
    {4, "Zu viele geöffnete Dateien"},
    {5, "Dateizugriff verweigert"},
    {100, "Versuch hinter dem Dateiende zu lesen"},
    {101, "Zu wenig Speicherplatz"},
    {106, "Ungültige numerische Eingabe"},
    {105, "E/A-Fehler 105"},
    {32, "E/A-Fehler 32"},
    {-7, "E/A-Fehler -7"},
};

TEST(Failures, InOutErrorTakesTheMessageOfItsCode) {
  for (const IOCase& c : kIOCases) {
    SCOPED_TRACE(c.io_result);
    const EInOutError failure(c.io_result);
    EXPECT_EQ(failure.Message(), testing_support::SystemText(c.message));
    EXPECT_EQ(failure.ErrorCode(), c.io_result);
  }
}

TEST(Failures, OutOfMemoryNeedsNoArguments) {
  try {
    RaiseOutOfMemory();
    ADD_FAILURE() << "nothing was raised";
  } catch (const EOutOfMemory& failure) {
    EXPECT_STREQ(failure.ClassName(), "EOutOfMemory");
    EXPECT_EQ(failure.Message(), "Zu wenig Arbeitsspeicher");
  }
}

}  // namespace
}  // namespace bildgroesse
