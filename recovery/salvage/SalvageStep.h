// --salvage, the run's side: the one step the run takes before it opens maps.db. When maps.db is
// damaged, a real run salvages it in place (database/salvage/DatabaseSalvage: the damaged file
// kept beside it, a new maps.db built from what SQLite can still read) and then opens the new
// file as any other; a dry run builds the salvaged file in a private temporary folder and
// previews against it, changing nothing in the game folder. A sound, missing or unreadable
// maps.db is left to the run's own opening. Runs on the run's thread, under the game folder's
// lock (a real run).
#pragma once

#include <memory>

#include "database/ChartDatabase.h"
#include "recovery/PreviewFolder.h"
#include "recovery/RunOptions.h"

// Does nothing unless options.salvage. Points databaseOptions at the file to open (a dry run's
// salvaged copy in previewFolder, which it creates and the caller keeps until that database is
// closed). True when the run goes on to open it; false after one Error line: nothing was changed
// and the run stores nothing.
bool SalvageBeforeOpening(const RunOptions& options, ChartDatabaseOptions& databaseOptions,
                          std::unique_ptr<PreviewFolder>& previewFolder);
