// Messages that more than one stage of the run prints.
#pragma once

namespace pakmender {

// A Pakfile record or entry that the file ends before, or that cannot be
// read in full.
void PrintUnexpectedEnd();

}  // namespace pakmender
