// Every text the tool and its run-time show, in UTF-8, each once.
#pragma once

namespace bildgroesse::messages {

// The tool's own console texts.
inline constexpr char kBannerRule[] = "=============== Aenderung der Bildgroesse ===============";
// The console texts from here to kReportAs are plain ASCII, with umlauts written as ae and oe, so
// their bytes are the same in UTF-8 and in every ASCII-based code page.
inline constexpr char kBannerAuthor[] = "Autor: bildgroesse, Fotos in einem Zug verkleinern";
inline constexpr char kWrongArgumentCount[] = "Falsche Parameteranzahl!";
inline constexpr char kMissingTargetDir[] = "Fehlendes Zielverzeichnis [d:]";
inline constexpr char kMissingSize[] = "Fehlende Groessenangabe [h:] oder [b:]";
inline constexpr char kMissingTargetName[] = "Fehlender Zielname [n:]";
inline constexpr char kContinuePrompt[] = "Weiter mit <ENTER>";
// The four report pieces carry their own spaces, so they are joined with nothing between: a.jpg,
// 40 x 30 and 20 x 15 give "a.jpg Groesse: 40 x 30 geaendert nach: 20 x 15 als M_a.jpg".
inline constexpr char kReportSize[] = " Groesse: ";
inline constexpr char kReportBy[] = " x ";
inline constexpr char kReportChangedTo[] = " geaendert nach: ";
inline constexpr char kReportAs[] = " als ";

// Failure report: class, module, code position (8 hexadecimal digits), message, added period.
inline constexpr char kReportTemplate[] = "Exception %s in Modul %s bei %s.\r\n%s%s\r\n";

// Failure messages. %s and %d are filled in where the failure is raised.
inline constexpr char kNotAnInteger[] = "'%s' ist kein gültiger Integerwert";
// TextBuffer::AppendFormat converts only the template's own text and appends the argument as it
// is, so a file name must already be in the code page of the output.
inline constexpr char kCannotOpen[] = "Datei %s kann nicht geöffnet werden";
inline constexpr char kCannotCreate[] = "Datei %s kann nicht erstellt werden";
inline constexpr char kStreamRead[] = "Stream-Lesefehler";
inline constexpr char kStreamWrite[] = "Stream-Schreibfehler";
inline constexpr char kStreamCannotGrow[] =
    "Expandieren des Speicher-Stream wegen Speichermangel nicht möglich";
inline constexpr char kJpegError[] = "JPEG-Fehler #%d";
inline constexpr char kJpegSizeFixed[] = "Die Größe einer JPEG-Grafik kann nicht verändert werden";
// Ends with its own period, unlike its neighbours; a report that adds one through the last %s of
// kReportTemplate must leave that argument empty here.
inline constexpr char kOutOfResources[] = "Systemressourcen erschöpft.";
inline constexpr char kOutOfMemory[] = "Zu wenig Arbeitsspeicher";

// I/O results.
inline constexpr char kFileNotFound[] = "Datei nicht gefunden";
inline constexpr char kInvalidFileName[] = "Ungültiger Dateiname";
inline constexpr char kTooManyOpenFiles[] = "Zu viele geöffnete Dateien";
inline constexpr char kAccessDenied[] = "Dateizugriff verweigert";
inline constexpr char kReadBeyondEnd[] = "Versuch hinter dem Dateiende zu lesen";
inline constexpr char kDiskFull[] = "Zu wenig Speicherplatz";
inline constexpr char kInvalidNumericInput[] = "Ungültige numerische Eingabe";
inline constexpr char kIOError[] = "E/A-Fehler %d";

// Processor and arithmetic faults.
inline constexpr char kAccessViolation[] =
    "Zugriffsverletzung bei Adresse %p in Modul '%s'. %s von Adresse %p";
// Arguments are taken by position, so a fault with no module needs this template: leaving the
// module out of the longer one would shift the kRead or kWrite text into its place.
inline constexpr char kAccessViolationNoModule[] =
    "Zugriffsverletzung bei Adresse %p. %s von Adresse %p";
inline constexpr char kRead[] = "Lesen";
inline constexpr char kWrite[] = "Schreiben";
inline constexpr char kRangeError[] = "Fehler bei Bereichsprüfung";
inline constexpr char kUnderflow[] = "Gleitkommaunterlauf";
inline constexpr char kZeroDivide[] = "Gleitkommadivision durch Null";
inline constexpr char kInvalidOp[] = "Ungültige Gleitkommaoperation";
inline constexpr char kOverflow[] = "Gleitkommaüberlauf";
inline constexpr char kDivByZero[] = "Division durch Null";
inline constexpr char kIntOverflow[] = "Integerüberlauf";
inline constexpr char kPrivilege[] = "Privilegierte Anweisung";
inline constexpr char kStackOverflow[] = "Stack-Überlauf";
// AppendFormat writes %x in uppercase without prefix or padding, so 255 gives FF. A negative int
// is widened with its sign first and comes out as 16 digits; pass the code as unsigned.
inline constexpr char kExternalException[] = "Externe Exception %x";

}  // namespace bildgroesse::messages
