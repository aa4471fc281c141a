// Recognising the binary map format. Reading and writing it is Beatmap::SerializeBinary, in
// BinaryMap.cpp beside this check, so that the format's magic and version live in one file.
#pragma once

class BinaryStream;

// True when the stream, from its position, starts with the binary map's magic "FXMM". The
// position is the same after the call as before it.
bool IsBinaryMap(BinaryStream& stream);
