#include "beatmap/Beatmap.h"

bool Beatmap::LoadKsh(BinaryStream&, bool) { return false; }
