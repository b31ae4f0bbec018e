/*
 * Finds which language a month, weekday or AM/PM word belongs to and which position it has there.
 * Each language is one row of a fixed table, and rows are tried from the top, so a word shared by
 * several languages goes to the first row that fits. Words given together with a month must all
 * come from the same row, which lets a weekday or AM/PM word settle the language. Comparison works
 * on single ISO-8859-1 bytes with capitals folded, so UTF-8 text matches only where the names are
 * plain ASCII.
 */
#include "datetime/yvmts_int.h"

namespace quorvel {

namespace {

// Per language: 12 abbreviated and 12 full months, 7 abbreviated and 7 full
// weekdays (Monday first), before and after noon. ISO-8859-1 bytes.
constexpr int kMonthAbbrev = 0;
// The abbreviated and full name of a month stand at the same distance from their block starts, so
// both give the same index: "Mar" is entry 0 + 2 and "March" is entry 12 + 2.
constexpr int kMonthFull = 12;
constexpr int kWeekdayAbbrev = 24;
// Monday is index 0 here, unlike the 1 of ts_dow: "Wed" is entry 24 + 2 and "Wednesday" is entry
// 31 + 2.
constexpr int kWeekdayFull = 31;
// Entry 38 is the word for before noon and 39 the one for after noon, so the index found is 0 or
// 1.
constexpr int kNoon = 38;
constexpr int kNamesPerRow = 40;

// A row needs all 40 names in block order: a missing one at the end would be a null pointer, which
// the comparison would read through. A hex escape takes in every hex digit after it, so a name is
// split into two literals where such a letter follows: "d\xe9" "c" must not become one escape.
struct NameRow {
  const char* names[kNamesPerRow];
};

// clang-format off
const NameRow kNameRows[kYVMtsNameRows] = {
    // English
    {{
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec",
        "January", "February", "March", "April", "May", "June", "July", "August", "September", "October", "November", "December",
        "Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun",
        "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday",
        "AM", "PM",
    }},
    // Danish
    {{
        "Jan", "Feb", "Mar", "Apr", "Maj", "Jun", "Jul", "Aug", "Sep", "Okt", "Nov", "Dez",
        "Januar", "Februar", "Marts", "April", "Maj", "Juni", "Juli", "August", "September", "Oktober", "November", "Dezember",
        "Man", "Tir", "Ons", "Tor", "Fre", "L\xf8" "r", "S\xf8" "n",
        "Mandag", "Tirsdag", "Onsdag", "Torsdag", "Fredag", "L\xf8" "rdag", "S\xf8" "ndag",
        "AM", "PM",
    }},
    // German
    {{
        "Jan", "Feb", "M\xe4" "r", "Apr", "Mai", "Jun", "Jul", "Aug", "Sep", "Okt", "Nov", "Dez",
        "Januar", "Februar", "M\xe4" "rz", "April", "Mai", "Juni", "Juli", "August", "September", "Oktober", "November", "Dezember",
        "Mo", "Di", "Mi", "Do", "Fr", "Sa", "So",
        "Montag", "Dienstag", "Mittwoch", "Donnerstag", "Freitag", "Samstag", "Sonntag",
        "AM", "PM",
    }},
    // English, second row
    {{
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec",
        "January", "February", "March", "April", "May", "June", "July", "August", "September", "October", "November", "December",
        "Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun",
        "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday",
        "AM", "PM",
    }},
    // Spanish
    {{
        "Eno", "Fbro", "Mzo", "Ab", "May", "Jun", "Jul", "Agto", "Sbre", "Obre", "Nbre", "Dbre",
        "Enero", "Febrero", "Marzo", "Abril", "Mayo", "Junio", "Julio", "Agosto", "Septiembre", "Octubre", "Noviembre", "Diciembre",
        "lun", "mar", "mi\xe9", "jue", "vie", "s\xe1" "b", "dom",
        "lunes", "martes", "mi\xe9" "rcoles", "jueves", "viernes", "s\xe1" "bado", "domingo",
        "AM", "PM",
    }},
    // Finnish
    {{
        "tammi", "helmi", "maalis", "huhti", "touko", "kes\xe4", "hein\xe4", "elo", "syys", "loka", "marras", "joulu",
        "tammikuu", "helmikuu", "maaliskuu", "huhtikuu", "toukokuu", "kes\xe4" "kuu", "hein\xe4" "kuu", "elokuu", "syyskuu", "lokakuu", "marraskuu", "joulukuu",
        "ma", "ti", "ke", "to", "pe", "la", "su",
        "maanantai", "tiistai", "keskiviikko", "torstai", "perjantai", "lauantai", "sunnuntai",
        "AM", "PM",
    }},
    // French
    {{
        "jan", "f\xe9" "v", "mars", "avr", "mai", "juin", "juil", "ao\xfb" "t", "sep", "oct", "nov", "d\xe9" "c",
        "janvier", "f\xe9" "vrier", "mars", "avril", "mai", "juin", "juillet", "ao\xfb" "t", "septembre", "octobre", "novembre", "d\xe9" "cembre",
        "lun", "mar", "mer", "jeu", "ven", "sam", "dim",
        "lundi", "mardi", "mercredi", "jeudi", "vendredi", "samedi", "dimanche",
        "AM", "PM",
    }},
    // Icelandic
    {{
        "Jan", "Feb", "Mar", "Apr", "Ma\xed", "J\xfa" "n", "J\xfa" "l", "\xc1" "g\xfa", "Sep", "Okt", "N\xf3" "v", "Des",
        "Jan\xfa" "ar", "Febr\xfa" "ar", "Mars", "Apr\xed" "l", "Ma\xed", "J\xfa" "n\xed", "J\xfa" "l\xed", "\xc1" "g\xfa" "st", "September", "Okt\xf3" "ber", "N\xf3" "vember", "Desember",
        "M\xe1" "n", "\xde" "ri", "Mi\xf0", "Fim", "F\xf6" "s", "Lau", "Sun",
        "M\xe1" "nudagur", "\xde" "ri\xf0" "judagur", "Mi\xf0" "vikudagur", "Fimmtudagur", "F\xf6" "studagur", "Laugardagur", "Sunnudagur",
        "AM", "PM",
    }},
    // Italian
    {{
        "gen", "feb", "mar", "apr", "mag", "giu", "lug", "ago", "set", "ott", "nov", "dic",
        "gennaio", "febbraio", "marzo", "aprile", "maggio", "giugno", "luglio", "agosto", "settembre", "ottobre", "novembre", "dicembre",
        "lun", "mar", "mer", "gio", "ven", "sab", "dom",
        "luned\xec", "marted\xec", "mercoled\xec", "gioved\xec", "venerd\xec", "sabato", "domenica",
        "AM", "PM",
    }},
    // Dutch
    {{
        "Jan", "Feb", "Mrt", "Apr", "Mei", "Jun", "Jul", "Aug", "Sep", "Okt", "Nov", "Dec",
        "Januari", "Februari", "Maart", "April", "Mei", "Juni", "Juli", "Augustus", "September", "Oktober", "November", "December",
        "Ma", "Di", "Wo", "Do", "Vr", "Za", "Zo",
        "Maandag", "Dinsdag", "Woensdag", "Donderdag", "Vrijdag", "Zaterdag", "Zondag",
        "AM", "PM",
    }},
    // Norwegian
    {{
        "jan", "feb", "mar", "apr", "mai", "jun", "jul", "aug", "sept", "okt", "nov", "des",
        "januar", "februar", "mars", "april", "mai", "juni", "juli", "august", "september", "oktober", "november", "desember",
        "ma", "ti", "on", "to", "fr", "l\xf8", "s\xf8",
        "mandag", "tirsdag", "onsdag", "torsdag", "fredag", "l\xf8" "rdag", "s\xf8" "ndag",
        "AM", "PM",
    }},
    // Portuguese
    {{
        "jan", "fev", "mar", "abr", "mai", "jun", "jul", "ago", "set", "out", "nov", "dez",
        "janeiro", "fevereiro", "mar\xe7" "o", "abril", "maio", "junho", "julho", "agosto", "setembro", "outubro", "novembro", "dezembro",
        "seg", "ter", "qua", "qui", "sex", "s\xe1" "b", "dom",
        "segunda-feira", "ter\xe7" "ai-feira", "quarta-feira", "quinta-feira", "sexta-feira", "s\xe1" "bado", "domingo",
        "AM", "PM",
    }},
    // Swedish
    {{
        "jan", "feb", "mar", "apr", "maj", "jun", "jul", "aug", "sep", "okt", "nov", "dec",
        "januari", "februari", "mars", "april", "maj", "juni", "juli", "augusti", "september", "oktober", "november", "december",
        "m\xe5" "n", "tis", "ons", "tor", "fre", "l\xf6" "r", "s\xf6" "n",
        "m\xe5" "ndag", "tisdag", "onsdag", "torsdag", "fredag", "l\xf6" "rdag", "s\xf6" "ndag",
        "FM", "EM",
    }},
};
// clang-format on

unsigned char Fold(unsigned char c) {
  // Only ASCII letters and the accented capitals move, each by 32, whatever the locale.
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c + ('a' - 'A'));
  // 0xD7 is left out because it is the multiplication sign, not a letter; 0xDF is a small letter
  // already. For example, 0xC4 becomes 0xE4, so a capital A with diaeresis matches the small one.
  if ((c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xDE)) return static_cast<unsigned char>(c + 0x20);
  return c;
}

bool Equal(const char* a, const char* b) { return YVMtsCompareNoCase(a, b) == 0; }

// Index of `word` among `count` names of a row starting at `first`
// (abbreviated and full forms side by side when `second` is given), or -1.
int Find(const NameRow& row, const char* word, int first, int second, int count) {
  // Both forms are tried at each k before the next, so the result is the position in the block,
  // not in the row. Pass -1 as `second` where there is only one form, as for AM/PM. The word must
  // not be null.
  for (int k = 0; k < count; ++k) {
    if (Equal(row.names[first + k], word)) return k;
    if (second >= 0 && Equal(row.names[second + k], word)) return k;
  }
  return -1;
}

}  // namespace

int YVMtsCompareNoCase(const char* a, const char* b) {
  // Read as unsigned, so that accented bytes are 128 to 255 and not negative, as the ranges in
  // Fold and the order of the result need.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* q = reinterpret_cast<const unsigned char*>(b);
  for (;; ++p, ++q) {
    int d = Fold(*p) - Fold(*q);
    // When one string ends first, its NUL differs from the other's byte and the loop stops there,
    // so neither string is read past its end. Equal strings stop at their common NUL with d equal
    // to 0.
    if (d != 0 || *p == 0) return d;
  }
}

// The indexes count from 0, so callers add 1 for a calendar month. They are written only when a
// row is accepted; a row that fits in part leaves them at -1.
int YVMtsLookupNames(const char* month, const char* weekday, const char* ampm, int* monthIndex,
                     int* weekdayIndex, int* ampmIndex) {
  *monthIndex = *weekdayIndex = *ampmIndex = -1;
  // Row order decides between languages: "mai" alone stops at the German row, before the French,
  // Norwegian and Portuguese ones.
  for (int r = 0; r < kYVMtsNameRows; ++r) {
    const NameRow& row = kNameRows[r];
    if (month != nullptr) {
      for (int j = 0; j < 12; ++j) {
        // With "okt" and "mi", the Danish row has the month but not the weekday and is passed
        // over; the German row has both and gives month 9 and weekday 2.
        if (!Equal(row.names[kMonthAbbrev + j], month) && !Equal(row.names[kMonthFull + j], month)) continue;
        int w = weekday != nullptr ? Find(row, weekday, kWeekdayAbbrev, kWeekdayFull, 7) : -1;
        // A null word is never handed to Find; its index stays -1 and does not count against the
        // row.
        int a = ampm != nullptr ? Find(row, ampm, kNoon, -1, 2) : -1;
        // Every word given must come from this same row.
        if ((weekday != nullptr && w < 0) || (ampm != nullptr && a < 0)) continue;
        *monthIndex = j;
        *weekdayIndex = w;
        *ampmIndex = a;
        return r;
      }
    } else if (ampm != nullptr) {
      // Without a month, the AM/PM word alone picks the row: "pm" stops at the first row with
      // index 1, while "em" gets as far as the Swedish row, also with index 1.
      int a = Find(row, ampm, kNoon, -1, 2);
      if (a >= 0) {
        *ampmIndex = a;
        return r;
      }
    }
  }
  // One past the last row, so a caller must test for it before using the result as a row number.
  return kYVMtsNameRows;
}

}  // namespace quorvel
