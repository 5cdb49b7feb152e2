// The sync store's notes of the engine's own moves not yet settled
// (MOVENOTE).

#include "foundation/sqlite/FMResultSet.h"
#include "stores/syncdb/Syncdb.h"

namespace nb {

// Saves an ordered list of move notes and reads it back. replace_move_notes rewrites the whole
// table and numbers the rows from 0 by their place in the vector, and get_move_notes sorts by that
// number, so the order survives. To change one note, a caller hands over the full list again.
std::vector<MoveNote> Syncdb::get_move_notes() {
  std::vector<MoveNote> notes;
  inDatabase([&](FMDatabase& db) {
    auto set = db.executeQuery("select * from MOVENOTE order by seq;");
    while (set && set->next()) {
      MoveNote note;
      note.kind = static_cast<MoveNote::Kind>(set->longForColumn("kind"));
      note.oldpath = set->stringForColumn("oldpath").value_or("");
      note.newpath = set->stringForColumn("newpath").value_or("");
      note.identity = set->stringForColumn("uuidhash").value_or("");
      note.state = set->longForColumn("state");
      note.time = static_cast<uint64_t>(set->longForColumn("dateline"));
      notes.push_back(std::move(note));
    }
  });
  return notes;
}

bool Syncdb::replace_move_notes(const std::vector<MoveNote>& notes) {
  bool ok = false;
  inDatabase([&](FMDatabase& db) {
    // A savepoint nests inside a transaction a caller may hold open.
    if (!db.executeUpdate("savepoint syncdb_notes;")) return;
    ok = db.executeUpdateRetry("delete from MOVENOTE;", {});
    int64_t seq = 0;
    for (const MoveNote& note : notes) {
      // After the first failed write the rest are skipped, since the rollback below undoes them
      // all.
      if (!ok) break;
      ok = db.executeUpdateRetry(
          "insert into MOVENOTE(seq,kind,oldpath,newpath,uuidhash,state,dateline) "
          "values(?,?,?,?,?,?,?);",
          {seq++, static_cast<int64_t>(note.kind), note.oldpath, note.newpath, note.identity,
           note.state, note.time});
    }
    // The rollback brings the former notes back but leaves the savepoint open, so the release has
    // to follow on both ways out.
    if (!ok) db.executeUpdate("rollback to syncdb_notes;");
    db.executeUpdate("release syncdb_notes;");
  });
  return ok;
}

}  // namespace nb
