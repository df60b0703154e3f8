/*
 * The rpm database reader of the portable libsolv: the Berkeley DB reader libsolv ships
 * (repo_rpmdb_bdb_reader.h, the original file with its entry points renamed bdb_*) for hosts
 * with a Packages database (rpm up to 4.15: CentOS 6 to 8, SUSE 11 and 12), and a reader of
 * rpm's SQLite database (rpmdb.sqlite, rpm 4.16 and later) through libsqlite3, chosen per
 * database folder. Both hand the same header blobs to the rest of repo_rpmdb.c.
 *
 * scripts/build-portable installs this file over ext/repo_rpmdb_bdb.h of libsolv's source.
 */

#include <sqlite3.h>

/* The functions below read these as members of struct rpmdbstate, which must start zeroed: 0 in
   vx_backend means not yet decided, and null in vx_sq or vx_cursor means nothing is open. */
#define VX_RPMDB_EXTRA_FIELDS \
  int vx_backend;             \
  sqlite3 *vx_sq;             \
  sqlite3_stmt *vx_cursor;

/* The renames hold only while the reader is included. The #undef lines after it must list the same
   names, or the wrappers defined below would themselves become bdb_* and clash with the functions
   they call. */
#define opendbenv bdb_opendbenv
#define closedbenv bdb_closedbenv
#define openpkgdb bdb_openpkgdb
#define stat_database bdb_stat_database
#define getinstalledrpmdbids bdb_getinstalledrpmdbids
#define getrpm_dbid bdb_getrpm_dbid
#define count_headers bdb_count_headers
#define pkgdb_cursor_open bdb_pkgdb_cursor_open
#define pkgdb_cursor_close bdb_pkgdb_cursor_close
#define pkgdb_cursor_getrpm bdb_pkgdb_cursor_getrpm
#define hash_name_index bdb_hash_name_index
#include "repo_rpmdb_bdb_reader.h"
#undef opendbenv
#undef closedbenv
#undef openpkgdb
#undef stat_database
#undef getinstalledrpmdbids
#undef getrpm_dbid
#undef count_headers
#undef pkgdb_cursor_open
#undef pkgdb_cursor_close
#undef pkgdb_cursor_getrpm
#undef hash_name_index

/* Both values are nonzero because vx_backend() takes 0 as "still to be looked up". */
#define VX_BACKEND_BDB 1
#define VX_BACKEND_SQLITE 2

/* Fills `st` only when it returns 1, so callers must test the result before they read a time from
   it. With rootdir "/mnt" the path tried is, for example, "/mnt/var/lib/rpm/Packages". */
static int
vx_exists(struct rpmdbstate *state, const char *dir, const char *name, struct stat *st)
{
  char *path = solv_dupjoin(state->rootdir, dir, name);
  int r = stat(path, st);
  free(path);
  return r == 0;
}

/* Which database the host has: rpmdb.sqlite or Packages in /var/lib/rpm, else in
 * /usr/share/rpm; when a folder holds both, the one written last. */
static int
vx_backend(struct rpmdbstate *state)
{
  static const char *const dirs[] = {"/var/lib/rpm", "/usr/share/rpm"};
  unsigned int i;
  /* The choice is made once per state and outlives closedbenv(), so all wrappers stay on one
     backend even if the files change meanwhile. */
  if (state->vx_backend)
    return state->vx_backend;
  /* Set before the search, so a host with neither file ends up with the Berkeley DB reader and its
     error handling. */
  state->vx_backend = VX_BACKEND_BDB;
  for (i = 0; i < sizeof(dirs) / sizeof(*dirs); i++)
    {
      struct stat sq, bdb;
      int has_sq = vx_exists(state, dirs[i], "/rpmdb.sqlite", &sq);
      int has_bdb = vx_exists(state, dirs[i], "/Packages", &bdb);
      /* A tie goes to SQLite: times 100 and 100 choose it, while 100 against 200 for Packages
         falls through to the break below. dbpath is set along with the backend because
         vx_sq_open() builds its path from it. */
      if (has_sq && (!has_bdb || sq.st_mtime >= bdb.st_mtime))
        {
          state->vx_backend = VX_BACKEND_SQLITE;
          state->dbpath = dirs[i];
          break;
        }
      /* Stops here so that a Packages file in the first folder wins over whatever the second one
         holds. */
      if (has_bdb)
        break;
    }
  return state->vx_backend;
}

/* sqlite3_open_v2() can succeed on a file it has not read yet, so only a real query shows that the
   database can be used. An empty Packages table counts as usable (SQLITE_DONE); a missing table
   does not. */
static int
vx_sq_usable(sqlite3 *db)
{
  sqlite3_stmt *stmt = 0;
  int ok = sqlite3_prepare_v2(db, "SELECT hnum FROM Packages LIMIT 1", -1, &stmt, 0) == SQLITE_OK;
  if (ok)
    {
      int rc = sqlite3_step(stmt);
      ok = rc == SQLITE_ROW || rc == SQLITE_DONE;
    }
  sqlite3_finalize(stmt);
  return ok;
}

/* A file: URI for PATH with the characters a URI gives meaning to escaped. */
static char *
vx_file_uri(const char *path, const char *query)
{
  size_t len = strlen(path), i;
  /* A byte grows to at most three characters, and the 8 spare bytes cover "file:" and the final
     NUL. "/a b" with "?immutable=1" becomes "file:/a%20b?immutable=1". The caller frees the
     result. */
  char *uri = solv_malloc(len * 3 + strlen(query) + 8), *p = uri;
  strcpy(p, "file:");
  p += 5;
  for (i = 0; i < len; i++)
    {
      /* Unsigned, since a negative char would be widened by sprintf and print more than two hex
         digits, overrunning the three characters counted per byte. */
      unsigned char c = (unsigned char)path[i];
      if (c == '?' || c == '#' || c == '%' || c < 0x21 || c >= 0x7f)
        p += sprintf(p, "%%%02X", c);
      else
        *p++ = (char)c;
    }
  /* The query is appended unescaped, because its "?" has to keep its meaning. */
  strcpy(p, query);
  return uri;
}

/* Returns 1 with state->vx_sq open, or 0 after setting the pool's error. A second call reuses the
   open handle. */
static int
vx_sq_open(struct rpmdbstate *state)
{
  char *path, *uri;
  sqlite3 *db = 0;
  if (state->vx_sq)
    return 1;
  path = solv_dupjoin(state->rootdir, state->dbpath, "/rpmdb.sqlite");
  if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READONLY, 0) != SQLITE_OK || !vx_sq_usable(db))
    {
      /* A database in WAL mode whose shared-memory file cannot be made (a read-only folder):
       * read the file as it is. */
      sqlite3_close(db);
      db = 0;
      uri = vx_file_uri(path, "?immutable=1");
      if (sqlite3_open_v2(uri, &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, 0) != SQLITE_OK || !vx_sq_usable(db))
        {
          /* The message belongs to the handle, so it is reported before the close. SQLite may hand
             back a handle even when opening fails, hence the close on this path too. */
          pool_error(state->pool, 0, "%s: %s", path, db ? sqlite3_errmsg(db) : "cannot open");
          sqlite3_close(db);
          free(uri);
          free(path);
          return 0;
        }
      free(uri);
    }
  free(path);
  /* Later queries wait up to 10 seconds for a lock held by another process before they fail with
     SQLITE_BUSY. */
  sqlite3_busy_timeout(db, 10000);
  state->vx_sq = db;
  return 1;
}

/* The caller must finalize the statement; on null the pool's error is already set. */
static sqlite3_stmt *
vx_sq_prepare(struct rpmdbstate *state, const char *sql)
{
  sqlite3_stmt *stmt = 0;
  if (sqlite3_prepare_v2(state->vx_sq, sql, -1, &stmt, 0) != SQLITE_OK)
    {
      pool_error(state->pool, 0, "rpmdb.sqlite: %s", sqlite3_errmsg(state->vx_sq));
      return 0;
    }
  return stmt;
}

static int
opendbenv(struct rpmdbstate *state)
{
  if (vx_backend(state) == VX_BACKEND_BDB)
    return bdb_opendbenv(state);
  if (!vx_sq_open(state))
    return 0;
  /* The other wrappers test this flag and call opendbenv() themselves when it is not 1, so callers
     need not open first. */
  state->dbenvopened = 1;
  return 1;
}

static void
closedbenv(struct rpmdbstate *state)
{
  /* The cursor goes first: sqlite3_close() refuses to close a connection that still has an
     unfinalized statement. With the Berkeley DB backend both pointers are null and these steps do
     nothing. */
  if (state->vx_cursor)
    {
      sqlite3_finalize(state->vx_cursor);
      state->vx_cursor = 0;
    }
  if (state->vx_sq)
    {
      sqlite3_close(state->vx_sq);
      state->vx_sq = 0;
    }
  if (vx_backend(state) == VX_BACKEND_BDB)
    {
      bdb_closedbenv(state);
      return;
    }
  state->pkgdbopened = 0;
  state->dbenvopened = 0;
}

static int
stat_database(struct rpmdbstate *state, struct stat *statbuf)
{
  if (vx_backend(state) == VX_BACKEND_BDB)
    return bdb_stat_database(state, statbuf);
  return stat_database_name(state, "/rpmdb.sqlite", statbuf, 1);
}

static struct rpmdbentry *
getinstalledrpmdbids(struct rpmdbstate *state, const char *index, const char *match, int *nentriesp, char **namedatap,
                     int keep_gpg_pubkey)
{
  char sql[160];
  const char *p;
  sqlite3_stmt *stmt;
  char *namedata = 0;
  int namedatal = 0;
  struct rpmdbentry *entries = 0;
  int nentries = 0;
  Id nameoff = 0;
  const unsigned char *lastkey = 0;
  /* No key has length -1, so the first row always starts a new name, even an empty one, and
     lastkey is not read while null. */
  int lastkeyl = -1;
  char *lastcopy = 0;
  int rc;

  if (vx_backend(state) == VX_BACKEND_BDB)
    return bdb_getinstalledrpmdbids(state, index, match, nentriesp, namedatap, keep_gpg_pubkey);
  *nentriesp = 0;
  if (namedatap)
    *namedatap = 0;
  if (state->dbenvopened != 1 && !opendbenv(state))
    return 0;
  /* A table name cannot be a bound parameter, so it goes into the SQL text and only ASCII letters
     and digits may pass. The length limit of 65 characters also keeps the longest statement, 127
     characters, within sql[160]. */
  for (p = index; *p; p++)
    if (!((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9')) || p - index > 64)
      {
        pool_error(state->pool, 0, "bad index name %s", index);
        return 0;
      }
  snprintf(sql, sizeof(sql), "SELECT key, hnum FROM '%s'%s ORDER BY key, hnum, idx", index,
           match ? " WHERE key = ?" : "");
  if (!(stmt = vx_sq_prepare(state, sql)))
    return 0;
  if (match)
    sqlite3_bind_text(stmt, 1, match, -1, SQLITE_STATIC);
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
    {
      const unsigned char *key = sqlite3_column_blob(stmt, 0);
      int keyl = sqlite3_column_bytes(stmt, 0);
      /* SQLite returns a null pointer for an empty blob; memcmp and memcpy below need a real one. */
      if (!key)
        key = (const unsigned char *)"", keyl = 0;
      /* Key entries are dropped only when listing everything; a caller that asks for "gpg-pubkey"
         by name still gets them. */
      if (!match && !keep_gpg_pubkey && keyl == 10 && !memcmp(key, "gpg-pubkey", 10))
        continue;
      /* ORDER BY key puts equal names side by side, so each is stored once and shared. Rows
         bash/5, bash/9, zlib/2 give the offsets 0, 0, 5 into "bash\0zlib\0". */
      if (keyl != lastkeyl || memcmp(key, lastkey, keyl) != 0)
        {
          nameoff = namedatal;
          if (namedatap)
            {
              namedata = solv_extend(namedata, namedatal, keyl + 1, 1, NAMEDATA_BLOCK);
              memcpy(namedata + namedatal, key, keyl);
              namedata[namedatal + keyl] = 0;
              namedatal += keyl + 1;
            }
          /* The column's memory is valid only until the next sqlite3_step(), so the key is copied
             for comparison with the next row. */
          lastcopy = solv_realloc(lastcopy, keyl + 1);
          memcpy(lastcopy, key, keyl);
          lastkey = (const unsigned char *)lastcopy;
          lastkeyl = keyl;
        }
      entries = solv_extend(entries, nentries, 1, sizeof(*entries), ENTRIES_BLOCK);
      entries[nentries].rpmdbid = (Id)sqlite3_column_int64(stmt, 1);
      entries[nentries].nameoff = nameoff;
      nentries++;
    }
  solv_free(lastcopy);
  if (rc != SQLITE_DONE)
    {
      pool_error(state->pool, 0, "rpmdb.sqlite: %s", sqlite3_errmsg(state->vx_sq));
      sqlite3_finalize(stmt);
      solv_free(entries);
      solv_free(namedata);
      return 0;
    }
  sqlite3_finalize(stmt);
  if (!entries)
    entries = solv_extend(entries, 1, 1, sizeof(*entries), ENTRIES_BLOCK);
  *nentriesp = nentries;
  if (namedatap)
    *namedatap = namedata;
  return entries;
}

/* Returns dbid when the header was loaded, 0 when the query gives no row, and -1 on a bad id, a
   failed open or prepare, or an unusable blob. */
static int
getrpm_dbid(struct rpmdbstate *state, Id dbid)
{
  sqlite3_stmt *stmt;
  int r = 0;
  if (vx_backend(state) == VX_BACKEND_BDB)
    return bdb_getrpm_dbid(state, dbid);
  if (dbid <= 0)
    return pool_error(state->pool, -1, "illegal rpmdbid %d", dbid);
  if (state->dbenvopened != 1 && !opendbenv(state))
    return -1;
  if (!(stmt = vx_sq_prepare(state, "SELECT blob FROM Packages WHERE hnum = ?")))
    return -1;
  sqlite3_bind_int64(stmt, 1, dbid);
  if (sqlite3_step(stmt) == SQLITE_ROW)
    {
      const unsigned char *blob = sqlite3_column_blob(stmt, 0);
      int size = sqlite3_column_bytes(stmt, 0);
      r = blob && headfromhdrblob(state, blob, (unsigned int)size) ? dbid : -1;
    }
  /* The blob belongs to the statement, so this must come after headfromhdrblob() has read it. */
  sqlite3_finalize(stmt);
  return r;
}

static int
count_headers(struct rpmdbstate *state)
{
  sqlite3_stmt *stmt;
  int count = 0;
  if (vx_backend(state) == VX_BACKEND_BDB)
    return bdb_count_headers(state);
  if (state->dbenvopened != 1 && !opendbenv(state))
    return 0;
  if (!(stmt = vx_sq_prepare(state, "SELECT count(*) FROM Packages")))
    return 0;
  if (sqlite3_step(stmt) == SQLITE_ROW)
    count = sqlite3_column_int(stmt, 0);
  sqlite3_finalize(stmt);
  return count;
}

static int
pkgdb_cursor_open(struct rpmdbstate *state)
{
  if (vx_backend(state) == VX_BACKEND_BDB)
    return bdb_pkgdb_cursor_open(state);
  if (state->dbenvopened != 1 && !opendbenv(state))
    return -1;
  if (!(state->vx_cursor = vx_sq_prepare(state, "SELECT hnum, blob FROM Packages ORDER BY hnum")))
    return -1;
  return 0;
}

static void
pkgdb_cursor_close(struct rpmdbstate *state)
{
  if (vx_backend(state) == VX_BACKEND_BDB)
    {
      bdb_pkgdb_cursor_close(state);
      return;
    }
  sqlite3_finalize(state->vx_cursor);
  /* Cleared so that closedbenv() does not finalize the same statement again. */
  state->vx_cursor = 0;
}

/* Each call resumes after the row the last one returned: a positive id with its header loaded, 0
   at the end of the table, -1 on an error or unusable header. */
static Id
pkgdb_cursor_getrpm(struct rpmdbstate *state)
{
  int rc;
  if (vx_backend(state) == VX_BACKEND_BDB)
    return bdb_pkgdb_cursor_getrpm(state);
  while ((rc = sqlite3_step(state->vx_cursor)) == SQLITE_ROW)
    {
      Id dbid = (Id)sqlite3_column_int64(state->vx_cursor, 0);
      const unsigned char *blob = sqlite3_column_blob(state->vx_cursor, 1);
      int size = sqlite3_column_bytes(state->vx_cursor, 1);
      /* Ids below 1 are skipped, since returning one would read as the end or as an error. */
      if (dbid <= 0)
        continue;
      if (!blob || !headfromhdrblob(state, blob, (unsigned int)size))
        return -1;
      return dbid;
    }
  if (rc != SQLITE_DONE)
    return pool_error(state->pool, -1, "rpmdb.sqlite: %s", sqlite3_errmsg(state->vx_sq));
  return 0;
}

static int
hash_name_index(struct rpmdbstate *state, Chksum *chk)
{
  sqlite3_stmt *stmt;
  if (vx_backend(state) == VX_BACKEND_BDB)
    return bdb_hash_name_index(state, chk);
  if (state->dbenvopened != 1 && !opendbenv(state))
    return -1;
  /* The checksum depends on the order in which rows are fed, so a full sort keeps it equal for
     equal contents. */
  if (!(stmt = vx_sq_prepare(state, "SELECT key, hnum, idx FROM Name ORDER BY key, hnum, idx")))
    return -1;
  while (sqlite3_step(stmt) == SQLITE_ROW)
    {
      unsigned int ids[2];
      const void *key = sqlite3_column_blob(stmt, 0);
      int keyl = sqlite3_column_bytes(stmt, 0);
      if (key)
        solv_chksum_add(chk, key, keyl);
      ids[0] = (unsigned int)sqlite3_column_int64(stmt, 1);
      ids[1] = (unsigned int)sqlite3_column_int64(stmt, 2);
      solv_chksum_add(chk, ids, sizeof(ids));
    }
  sqlite3_finalize(stmt);
  return 0;
}
