// Messages that more than one stage of the run prints.
#pragma once

namespace pakmender {

// A Pakfile record or entry that the file ends before, or that cannot be
// read in full.
void PrintUnexpectedEnd();

// The map has changed since it was read, while the question waited or
// before the first write.
void PrintChanged();

}  // namespace pakmender
