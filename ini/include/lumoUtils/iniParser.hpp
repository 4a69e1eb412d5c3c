// SPDX-License-Identifier: MIT
// lumo_iniParser: an in-memory INI document that loads, changes and saves files with their lines kept.
#pragma once

#include <lumoUtils/common.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace lumoUtils::iniParser {

namespace detail {
struct Document;
} // namespace detail

/// The text format a document reads and writes, chosen when the document is made.
/// - Exact: the library's own strict format (the default). Nothing is trimmed, only ";" in the first byte starts a
///   comment, and sections are saved in name order. Files written by earlier versions rely on it.
/// - Common: the format of the INI-style files people have (php.ini, my.cnf, smb.conf, systemd units, desktop
///   files, pip.conf, git config, tox.ini): "#" comments, blanks around names, keys and values, ":" separators,
///   keys without a value, repeated keys; sections are saved in the order the file had them.
///
///                        | Exact                                  | Common
///     comment line       | ";" in the first byte                  | ";" or "#" as the first non-blank byte
///     blank line         | empty, or any line of one byte         | empty or blanks only (space, tab)
///     header             | "[" first, "]" last, name verbatim     | "[name]", blanks around it and around the name
///                        |                                        | dropped; a ";" or "#" comment may follow "]"
///     key line           | split at the first "="                 | split at the first "=" or ":"; a line without
///                        |                                        | either (not indented) is a key with no value
///     key and value      | verbatim                               | without their surrounding blanks
///     indented deeper    | (nothing is indented)                  | a continuation line: its text joins the value
///     than a key line    |                                        | of the key line above it, after a line feed
///     repeated key       | syntax error                           | allowed: the last one counts, all lines stay
///     repeated section   | syntax error ("global" included)       | goes on with the section ("[global]" too)
///     indented, no "="   | syntax error                           | with no ":" either and no key line above to
///                        |                                        | continue, a syntax error
///     section order      | "global", then by name                 | as in the file, new sections after them
///     line ends          | the system's                           | each line's own; new lines the file's usual one
///     changed entry      | written key "=" value                  | only the value text of its line is replaced
///     new entry          | written key "=" value                  | written key " = " value
enum class IniDialect { Exact, Common };

/// One INI document. It keeps every line of every section exactly as it was read (comments, blank lines and
/// headers included) and, beside them, the key/value entries found among those lines, each pointing at its line.
/// Saving writes the kept lines back and only the entry lines from the entries, so a loaded, changed and saved file
/// keeps its comments, blank lines and the order of lines within each section.
///
/// Exact format (what load reads and save writes), one line at a time, lines ending at a line feed:
/// - a line of length 0 or 1 is kept as a blank or filler line, whatever its byte;
/// - a line starting with ";" is a comment;
/// - a line starting with "[" is a section header and must end with "]"; the name is everything in between,
///   verbatim (it may be empty); a section may appear only once, and "global" cannot be named in a header;
/// - every other line is a key/value line and must contain "=": the key is everything before the first "=",
///   the value everything after it, both verbatim (no trimming, no case folding, no escaping, no quotes).
/// Sections are saved "global" first, then in ascending byte order of their names; an entry line is written as
/// key "=" value.
///
/// Common format, one line at a time; a blank is a space or a tab (a carriage return is not: one at the end of a
/// line's text stays in the value), and a line's indentation is the number of blanks it starts with:
/// - a line of blanks only is a blank line; a line whose first non-blank byte is ";" or "#" is a comment;
/// - a line indented deeper than the key line above it (a key line with a separator, with no blank line, comment
///   or header between them) is a continuation line, whatever its text: the value of that key goes on with a line
///   feed and the line's text without its surrounding blanks, as Python's configparser (strict=False) reads it;
///   "deps =" followed by "    pytest" and "    ruff" is the value "\npytest\nruff". A line indented deeper than a
///   key without separator is a syntax error (configparser refuses it too);
/// - a line whose first non-blank byte is "[" is a section header "[name]", with blanks allowed before and after
///   it and an optional ";" or "#" comment after the "]" (any other text after it is a syntax error); the name is
///   what stands between the brackets without its surrounding blanks. A header naming a section seen before goes
///   on with that section (as in git config); "[global]" names the implicit section. The section is listed once,
///   at its first place, and all its lines stay where they were;
/// - every other line is a key line, split at its first "=" or ":": key and value are taken without their
///   surrounding blanks ("volume = 7" is the key "volume" with the value "7"; "= v" is the key ""); a line that
///   starts with a non-blank byte and has neither is a key with an empty value ("skip-networking"); an indented
///   line with neither that continues no value is a syntax error;
/// - a key may repeat within a section: getValue reads and setValue changes its last entry, removeValue removes
///   all of them; all its lines stay until then.
/// Sections are saved in the order the file had them ("global" first), new sections after them in the order they
/// were added; a new key of a section goes after the section's last line in the file (before a trailing empty
/// line). An unchanged entry's lines are written as they were read; a changed one keeps its indentation, key text,
/// separator and the blanks around it and after the value, and only the value text is replaced ("memory_limit =
/// 128M" becomes "memory_limit = 256M"); on a line without separator it is written key " = " value. A value with
/// line feeds is written as its key line and one continuation line for each further part, indented as the key's
/// first old continuation line, or as the key line and four spaces; the old continuation lines go. A new entry is
/// written key " = " value ("= " value for the empty key), its continuation lines indented by four spaces; new
/// entries right before an indented header (of a repeated or a later section) are indented as that header is, so
/// that the header does not read as a continuation line of theirs.
/// Line ends in Common: every line keeps the end it was read with (a line feed, or a carriage return and a line
/// feed), a changed line too; a line written anew or added gets the end that most lines of the loaded file had (on
/// a tie, and in a document that was never loaded, the system's: CR LF on Windows, a line feed elsewhere). The
/// last line of the file ends as the loaded file's last line did: without a line end when it had none (a line that
/// was last and is followed by added lines gets its line end first), else with its own end, or, when it is a line
/// written anew, the end the file's last line had. A document that was never loaded, or an empty file, ends
/// without a line end. So a load and a save without changes give the file's bytes back, one setValue changes
/// exactly one line (one per part of a value with line feeds), and setting a new key of an existing section and
/// removing it again gives the original bytes back. A new section stays when its last key is removed: its header
/// line is only removed with removeSection.
///
/// Both formats: lines above the first header belong to the implicit section "global", which never has a header
/// line of its own (in Common, an explicit "[global]" is kept as an ordinary line). A carriage return right before
/// a line feed is dropped when loading (a lone carriage return stays in the line), so files with Windows line ends
/// load on every platform; Exact saves with the platform's line ends (a carriage return and a line feed on Windows,
/// a line feed elsewhere), Common as said above; in both, a line whose text ends in a carriage return is followed
/// by a carriage return and a line feed, so that loading the file again keeps that carriage return. A UTF-8 byte-order
/// mark (EF BB BF) at the very start of a file is not part of the first line: the document remembers it and save writes
/// it back first.
///
/// Section names, keys and values are byte strings compared byte for byte, case-sensitively.
///
/// Value type: copies are independent documents; a moved-from document is empty (no sections at all, errorLine() 0)
/// and keeps its dialect. Copies and moves carry the dialect and errorLine() along.
/// Threads: no internal locking. Any number of threads may call the const operations on one document at the same
/// time while no thread changes it; the other operations and assignment need the document to themselves.
/// Separate documents are independent.
///
/// Example:
///     IniParser ini(IniDialect::Common);
///     int width = 640;                                     // kept when the key is missing
///     if (ini.load("app.ini") == SUCCESS) ini.getValue("Window", "width", width);
///     ini.setValue("Window", "width", "1920");
///     if (ini.save("app.ini") != SUCCESS) { /* app.ini is as it was */ }
class LUMO_INIPARSER_API IniParser {
public:
    /// One key/value line of a section.
    struct Entry {
        std::string section; ///< Name of the section holding the entry (the key it is stored under).
        std::string key;     ///< The key as written before the separator of its line (Common: without blanks).
        std::uint64_t line;  ///< Index of the entry's line within the section's list of lines.
        std::string value;   ///< The value as written after the separator (Common: without blanks, continuation
                             ///< lines joined with line feeds), or as last set.
    };
    /// Section name to that section's entries, in the order of their lines. A section without keys may be absent.
    /// In Common, a repeated key has one entry per line.
    using EntryMap = std::map<std::string, std::vector<Entry>>;
    /// Section name to every line of that section, in file order, without line breaks (in Common, the lines of a
    /// repeated section one after the other, every header included). A named section's first
    /// line is its header "[" name "]"; the line at an entry's index holds the text it was read with, or an empty
    /// placeholder for an entry added by setValue (save writes the entry's line there instead).
    using LineMap = std::map<std::string, std::vector<std::string>>;

    /// An empty document in the Exact dialect: no section at all, not even "global".
    IniParser() noexcept;
    /// An empty document that loads and saves in the given dialect.
    explicit IniParser(IniDialect dialect) noexcept;
    /// A full copy of the other document.
    IniParser(const IniParser& other);
    /// Takes the other document over and leaves it empty.
    IniParser(IniParser&& other) noexcept;
    /// Replaces this document by a full copy of the other one; assigning a document to itself changes nothing.
    IniParser& operator=(const IniParser& other);
    /// Takes the other document over and leaves it empty; moving a document onto itself changes nothing.
    IniParser& operator=(IniParser&& other) noexcept;
    ~IniParser();

    /// Reads the value of a key. Never adds sections or entries.
    /// Forms provided (others do not link): std::string, bool, every integer type from char, signed char and
    /// unsigned char to (unsigned) long long, float and double.
    /// - std::string: the value text, verbatim. On VALUE_NOT_FOUND the string is emptied.
    /// - bool: "true"/"false" in any mix of case, or "1"/"0".
    /// - integers: the whole text is a decimal number within the type's range; an optional leading "-" for
    ///   signed types, no sign at all for unsigned types, no "+", no blanks (" 7" does not convert). The char
    ///   types are numbers too: "7" reads as 7, not as the character '7'; plain char has the range of the
    ///   platform's signedness of char.
    /// - float, double: the whole text is a number as std::from_chars reads it in general format (locale-free
    ///   "." decimal point, optional "-", optional exponent, "inf", "nan"), within the type's range.
    /// For all forms but std::string the value argument is left unchanged on every failure, so it can hold a
    /// default beforehand.
    /// @return SUCCESS; VALUE_NOT_FOUND when the section or the key does not exist; WRONG_SYNTAX when the text
    ///         does not convert to T (never for std::string).
    template <typename T> LumoError getValue(const std::string& section, const std::string& key, T& value) const;

    /// Changes the value of an existing key (in Common, the last entry of a repeated key), or adds the key, and
    /// the section if needed. An existing entry keeps its line; a new section gets its header line "[" section "]" and
    /// the new entry right after it (except "global", which is created without a header: it must stay the headerless
    /// top of the file); a new key in an existing section goes to the end of the section, but before a trailing blank
    /// line that no entry uses, so the blank line stays at the end (in Common, a line of blanks is not such a blank
    /// line). In Common a new section comes after all sections the document has.
    /// Text that would not read back as given is refused, and the document is left unchanged:
    /// - both dialects: a carriage return or line feed in the section name or the key;
    /// - Exact: a carriage return or line feed in the value; a key containing "=" or starting with ";" or "[";
    ///   an empty key with an empty value (the line "=" is a filler line);
    /// - Common: a section name or key with a blank (space, tab) at either end; a section name in which a "]" is
    ///   followed, after blanks or none, by ";" or "#" (the header would end there); a key containing "=" or ":" or
    ///   starting with ";", "#" or "["; a carriage return in the value; a value with a blank at either end of its
    ///   text or of any of its line-feed-separated parts; a part after the first that is empty or starts with ";" or
    ///   "#" (each such part is written as a continuation line; the first part may be empty).
    /// @return SUCCESS; WRONG_PARAMETERS when the text is refused.
    LumoError setValue(const std::string& section, const std::string& key, const std::string& value);

    /// Replaces the document by the content of a file. The name is passed to the system unchanged. The file is read
    /// whole before anything is parsed.
    /// @return SUCCESS;
    ///         FILE_NOT_FOUND when the file cannot be opened or read (missing, no permission, a directory, an I/O
    ///         error, a name holding a zero byte, which the system cannot take): the document is left as it was;
    ///         WRONG_SYNTAX at the first line that breaks the format; in Exact a header not ending in "]", a
    ///         repeated section or "global" in a header, a line of two or more bytes that is neither comment nor
    ///         header and has no "=", a key repeated within a section; in Common a header without its "]" or with
    ///         other text than a comment after it, an indented line without "=" or ":" that continues no value, a
    ///         line indented deeper than a key without separator. The document then holds "global" and every line and
    ///         entry before the offending line, and nothing of the earlier content or of the rest of the file;
    ///         errorLine() tells which line it was.
    LumoError load(const std::string& fileName);

    /// The 1-based number of the line at which the last load stopped with WRONG_SYNTAX; 0 when the document was
    /// never loaded or its last load gave any other result.
    std::uint64_t errorLine() const noexcept;

    /// The dialect this document loads and saves in.
    IniDialect dialect() const noexcept;

    /// Writes the document to a file, replacing its content, in the order and with the entry lines that the dialect
    /// gives (see the class comment); every other line as stored; no line break after the last line. The
    /// text goes to a new file in the same directory, which is then renamed over the target, so the old file stays
    /// whole until the new one is complete, and no temporary file is left behind on failure. An existing file
    /// keeps its permission bits, and its owner and group where the system lets the caller set them (root; or a
    /// group the caller belongs to), else the caller owns it; other hard links to it keep the old content. A new
    /// file gets what a plain open would give it. A file the caller may not write (read-only) is not replaced. A name
    /// that is a symbolic link updates the file it points to; on POSIX systems that file is created when it does not
    /// exist yet, while on Windows a link whose target does not exist is refused (FILE_NOT_FOUND). The target must
    /// be a regular file or not exist, and the directory that holds it must let the caller create files (a writable
    /// file in a read-only directory cannot be saved this way). The document is not changed.
    /// @return SUCCESS; FILE_NOT_FOUND when the file could not be opened or written (missing directory, no
    ///         permission, a file the caller may not write (read-only), the name is a directory or another
    ///         non-regular file, the name holds a zero byte, a write, flush, close or rename failed): the previous
    ///         file is then as it was.
    LumoError save(const std::string& fileName) const;

    /// The names of all sections in saving order: "global" first when present, then in Exact ascending byte order,
    /// in Common the order of the file followed by the sections added since.
    std::vector<std::string> getSections() const;

    /// The keys of a section in the order of their lines, a repeated key once, at its first line; empty when the
    /// section does not exist or has no keys.
    std::vector<std::string> getKeys(const std::string& section) const;

    /// Removes a key: its entry and its line, with its continuation lines (in Common, every entry of a repeated
    /// key with all their lines, so that getValue then finds none). The section stays, even when it has no keys
    /// left. Takes constant time, amortised over the removals of a section.
    /// @return SUCCESS; VALUE_NOT_FOUND when the section or the key does not exist.
    LumoError removeValue(const std::string& section, const std::string& key);

    /// Removes a section with all its lines and entries ("global" included).
    /// @return SUCCESS; VALUE_NOT_FOUND when the section does not exist.
    LumoError removeSection(const std::string& section);

    /// Read-only view of the entries. The reference stays valid until the document is changed, assigned, moved
    /// from or destroyed. After removals the view is a copy that the first call builds (it may throw
    /// std::bad_alloc); the calls may come from several threads at once.
    const EntryMap& entries() const;

    /// Read-only view of the lines, valid as long as the view of entries().
    const LineMap& lines() const;

private:
    std::unique_ptr<detail::Document> doc_;
    IniDialect dialect_ = IniDialect::Exact;
    std::uint64_t errorLine_ = 0;
};

/// Entries are equal when all four fields are.
inline bool operator==(const IniParser::Entry& a, const IniParser::Entry& b) {
    return a.section == b.section && a.key == b.key && a.line == b.line && a.value == b.value;
}
inline bool operator!=(const IniParser::Entry& a, const IniParser::Entry& b) {
    return !(a == b);
}

// The forms of getValue that the library provides.
extern template LUMO_INIPARSER_API LumoError IniParser::getValue(const std::string&, const std::string&,
                                                                 std::string&) const;
extern template LUMO_INIPARSER_API LumoError IniParser::getValue(const std::string&, const std::string&, bool&) const;
extern template LUMO_INIPARSER_API LumoError IniParser::getValue(const std::string&, const std::string&, char&) const;
extern template LUMO_INIPARSER_API LumoError IniParser::getValue(const std::string&, const std::string&,
                                                                 signed char&) const;
extern template LUMO_INIPARSER_API LumoError IniParser::getValue(const std::string&, const std::string&,
                                                                 unsigned char&) const;
extern template LUMO_INIPARSER_API LumoError IniParser::getValue(const std::string&, const std::string&, short&) const;
extern template LUMO_INIPARSER_API LumoError IniParser::getValue(const std::string&, const std::string&,
                                                                 unsigned short&) const;
extern template LUMO_INIPARSER_API LumoError IniParser::getValue(const std::string&, const std::string&, int&) const;
extern template LUMO_INIPARSER_API LumoError IniParser::getValue(const std::string&, const std::string&,
                                                                 unsigned int&) const;
extern template LUMO_INIPARSER_API LumoError IniParser::getValue(const std::string&, const std::string&, long&) const;
extern template LUMO_INIPARSER_API LumoError IniParser::getValue(const std::string&, const std::string&,
                                                                 unsigned long&) const;
extern template LUMO_INIPARSER_API LumoError IniParser::getValue(const std::string&, const std::string&,
                                                                 long long&) const;
extern template LUMO_INIPARSER_API LumoError IniParser::getValue(const std::string&, const std::string&,
                                                                 unsigned long long&) const;
extern template LUMO_INIPARSER_API LumoError IniParser::getValue(const std::string&, const std::string&, float&) const;
extern template LUMO_INIPARSER_API LumoError IniParser::getValue(const std::string&, const std::string&, double&) const;

} // namespace lumoUtils::iniParser
