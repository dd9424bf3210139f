#pragma once
#include <ostream>

namespace kyvo::vireon6::yarl {

// Writes a readable listing of a signal-log file: the header, then one line per record
// (frames with id, kind, time offset and data; user-signal records with id, kind, data type,
// time offset and the value in its type's form, names and units as text), then how the
// stream ended. The text does not depend on the process locale.
// Returns 0 when the file ended with its end code; 1 when it cannot be read (it could not be
// opened or read, or it is a log of a code table the dump does not have), with an error line
// that says "cannot"; 2 when it is damaged (its header cut short or not a signal-log header,
// the stream cut short, missing end code, invalid code, a record not formed as the format
// fixes records, bytes after the end code), with an error or end line that says so.
int DumpYarlFile(const char* path, std::ostream& out);

}  // namespace kyvo::vireon6::yarl
