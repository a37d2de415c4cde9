#include "db/db.hpp"

namespace lumora::db {

// Run at every start; every statement is IF NOT EXISTS so an existing
// database is left as it is. paper.folder_id carries no foreign key here and
// its index is made by the folder migration: in an old database the column
// does not exist yet when this batch runs.
const char* const SCHEMA_SQL = R"sql(
CREATE TABLE IF NOT EXISTS user (
  id text PRIMARY KEY,
  name text NOT NULL,
  email text NOT NULL UNIQUE,
  email_verified integer NOT NULL DEFAULT 0,
  image text,
  created_at integer NOT NULL DEFAULT (unixepoch()),
  updated_at integer NOT NULL DEFAULT (unixepoch())
);
CREATE TABLE IF NOT EXISTS session (
  id text PRIMARY KEY,
  user_id text NOT NULL REFERENCES user(id) ON DELETE CASCADE,
  token text NOT NULL UNIQUE,
  expires_at integer NOT NULL,
  ip_address text,
  user_agent text,
  created_at integer NOT NULL DEFAULT (unixepoch()),
  updated_at integer NOT NULL DEFAULT (unixepoch())
);
CREATE TABLE IF NOT EXISTS account (
  id text PRIMARY KEY,
  user_id text NOT NULL REFERENCES user(id) ON DELETE CASCADE,
  account_id text NOT NULL,
  provider_id text NOT NULL,
  access_token text,
  refresh_token text,
  access_token_expires_at integer,
  refresh_token_expires_at integer,
  scope text,
  id_token text,
  password text,
  created_at integer NOT NULL DEFAULT (unixepoch()),
  updated_at integer NOT NULL DEFAULT (unixepoch())
);
CREATE TABLE IF NOT EXISTS verification (
  id text PRIMARY KEY,
  identifier text NOT NULL,
  value text NOT NULL,
  expires_at integer NOT NULL,
  created_at integer NOT NULL DEFAULT (unixepoch()),
  updated_at integer NOT NULL DEFAULT (unixepoch())
);
CREATE TABLE IF NOT EXISTS paper (
  id text PRIMARY KEY,
  user_id text NOT NULL REFERENCES user(id) ON DELETE CASCADE,
  folder_id text,
  title text NOT NULL,
  short_title text,
  authors text,
  venue text,
  year integer,
  pages integer,
  doi text,
  abstract text,
  pdf_url text,
  sections text,
  section_map text,
  extraction_status text NOT NULL DEFAULT 'pending',
  is_sample integer NOT NULL DEFAULT 0,
  created_at integer NOT NULL DEFAULT (unixepoch()),
  updated_at integer NOT NULL DEFAULT (unixepoch())
);
CREATE INDEX IF NOT EXISTS paper_user_idx ON paper(user_id);
CREATE TABLE IF NOT EXISTS concept (
  id text PRIMARY KEY,
  paper_id text NOT NULL REFERENCES paper(id) ON DELETE CASCADE,
  slug text NOT NULL,
  term text NOT NULL,
  short text NOT NULL,
  long text NOT NULL,
  importance text NOT NULL,
  occurrences integer NOT NULL DEFAULT 0,
  order_idx integer NOT NULL DEFAULT 0,
  created_at integer NOT NULL DEFAULT (unixepoch())
);
CREATE INDEX IF NOT EXISTS concept_paper_idx ON concept(paper_id);
CREATE UNIQUE INDEX IF NOT EXISTS concept_paper_slug_unique ON concept(paper_id, slug);
CREATE TABLE IF NOT EXISTS concept_status (
  id text PRIMARY KEY,
  user_id text NOT NULL REFERENCES user(id) ON DELETE CASCADE,
  concept_id text NOT NULL REFERENCES concept(id) ON DELETE CASCADE,
  state text NOT NULL DEFAULT 'untouched',
  ease_factor real NOT NULL DEFAULT 2.5,
  interval_days integer NOT NULL DEFAULT 0,
  reps integer NOT NULL DEFAULT 0,
  due_at integer,
  updated_at integer NOT NULL DEFAULT (unixepoch())
);
CREATE UNIQUE INDEX IF NOT EXISTS concept_status_user_concept_unique ON concept_status(user_id, concept_id);
CREATE INDEX IF NOT EXISTS concept_status_user_idx ON concept_status(user_id);
CREATE TABLE IF NOT EXISTS annotation (
  id text PRIMARY KEY,
  user_id text NOT NULL REFERENCES user(id) ON DELETE CASCADE,
  paper_id text NOT NULL REFERENCES paper(id) ON DELETE CASCADE,
  kind text NOT NULL,
  page integer NOT NULL,
  x real,
  y real,
  rects text,
  text text,
  body text NOT NULL DEFAULT '',
  created_at integer NOT NULL DEFAULT (unixepoch()),
  updated_at integer NOT NULL DEFAULT (unixepoch())
);
CREATE INDEX IF NOT EXISTS annotation_paper_user_idx ON annotation(paper_id, user_id);
CREATE TABLE IF NOT EXISTS desktop_token (
  id text PRIMARY KEY,
  user_id text NOT NULL REFERENCES user(id) ON DELETE CASCADE,
  token_hash text NOT NULL UNIQUE,
  label text,
  created_at integer NOT NULL DEFAULT (unixepoch()),
  last_used_at integer,
  expires_at integer NOT NULL,
  revoked_at integer
);
CREATE INDEX IF NOT EXISTS desktop_token_user_idx ON desktop_token(user_id);
CREATE TABLE IF NOT EXISTS usage_event (
  id text PRIMARY KEY,
  user_id text NOT NULL REFERENCES user(id) ON DELETE CASCADE,
  token_id text NOT NULL,
  task text NOT NULL,
  model text NOT NULL,
  input_tokens integer NOT NULL DEFAULT 0,
  output_tokens integer NOT NULL DEFAULT 0,
  created_at integer NOT NULL DEFAULT (unixepoch())
);
CREATE INDEX IF NOT EXISTS usage_event_user_created_idx ON usage_event(user_id, created_at);
CREATE TABLE IF NOT EXISTS chat_message (
  id text PRIMARY KEY,
  user_id text NOT NULL REFERENCES user(id) ON DELETE CASCADE,
  paper_id text NOT NULL REFERENCES paper(id) ON DELETE CASCADE,
  role text NOT NULL,
  content text NOT NULL,
  tool_footers text,
  created_at integer NOT NULL DEFAULT (unixepoch())
);
CREATE INDEX IF NOT EXISTS chat_message_paper_created_idx ON chat_message(paper_id, created_at);
CREATE TABLE IF NOT EXISTS folder (
  id text PRIMARY KEY,
  user_id text NOT NULL REFERENCES user(id) ON DELETE CASCADE,
  parent_id text REFERENCES folder(id) ON DELETE SET NULL,
  name text NOT NULL,
  created_at integer NOT NULL DEFAULT (unixepoch()),
  updated_at integer NOT NULL DEFAULT (unixepoch())
);
CREATE INDEX IF NOT EXISTS folder_user_parent_idx ON folder(user_id, parent_id);
)sql";

}  // namespace lumora::db
