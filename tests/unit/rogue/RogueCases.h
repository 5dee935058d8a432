#pragma once

// The scripted misbehaviours of the rogue helper (RogueHelperMain.cpp), a stand-in for the slot
// host that maps the region and answers with garbage. The test picks one through the variable
// below, which the helper inherits.
namespace rogue
{
constexpr const char* kVariable = "PENDULUM_ROGUE_CASE";
// When set, names a folder in which the helper writes "started-<process id>" as it starts.
constexpr const char* kMarkerFolderVariable = "PENDULUM_ROGUE_MARKERS";

// It behaves until the test arms it (a dispatch of armOpcode), except the description cases, which
// act at load; from then on it does what its case says.
constexpr int armOpcode = 0x524f4755; // "ROGU"
constexpr const char* honest = "honest";                           // and reports its open descriptors to describe
constexpr const char* latencyInDescription = "latencyInDescription"; // latency=INT_MAX in its description
constexpr const char* programsInDescription = "programsInDescription"; // programs=2^31
constexpr const char* growingTotal = "growingTotal";           // the state's total grows between pieces
constexpr const char* hugeTotal = "hugeTotal";                 // a state of 3 GiB
constexpr const char* enormousTotal = "enormousTotal";         // a state of 2^62 bytes
constexpr const char* oneBytePieces = "oneBytePieces";         // 8 MiB in pieces of 1 byte
constexpr const char* oversizedPiece = "oversizedPiece";       // a piece larger than the payload area
constexpr const char* pieceBeyondTotal = "pieceBeyondTotal";   // a full piece of a 100-byte state
constexpr const char* badAnswer = "badAnswer";                 // an answer neither ok nor failed
constexpr const char* latencyReported = "latencyReported";     // latency INT_MAX, with a display update
constexpr const char* programIndex = "programIndex";           // current program INT_MAX
constexpr const char* nanParameters = "nanParameters";         // NaN in the parameter cache
constexpr const char* parameterAboveOne = "parameterAboveOne"; // 2.0 in the parameter cache
constexpr const char* notUtf8 = "notUtf8";                     // a program name of invalid UTF-8
constexpr const char* answerOutOfTurn = "answerOutOfTurn";     // a block answered with a number never asked
constexpr const char* randomRegion = "randomRegion";           // random bytes over the whole region
constexpr const char* truncateRegion = "truncateRegion";       // shrinks the region to nothing, then answers wrong
constexpr const char* neverReady = "neverReady";               // maps the region, then never serves it
} // namespace rogue
