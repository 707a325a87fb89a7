// The XML library's start for readers that may run before any Init: both the
// SAX reader and the DOM wrapper build library objects, which crash if the
// library was never started (or was shut down by the last DeInit).
#pragma once

namespace qelt {

// Starts the library the first time it is called and never again, whatever
// the threads that call it. The library counts its starts, so this one start
// keeps it up whatever pairs of VXMLParser::Init and DeInit follow, until
// the process ends: the start is then given back, and the library is
// terminated once no owner holds it any more.
void StartXercesOnce();

}  // namespace qelt
