-- The directory's tables. Values are compared byte for byte (binary
-- collation without pad: 'bob' and 'bob ' and 'Bob' are three values).
CREATE TABLE IF NOT EXISTS servers (
  host VARCHAR(255) NOT NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin;

-- password holds a libsodium crypto_pwhash_str string (under 128 bytes), never the typed text.
CREATE TABLE IF NOT EXISTS userid (
  userid INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  username VARCHAR(255) NOT NULL,
  password VARCHAR(255) NOT NULL,
  KEY by_username (username)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin;

-- Rows come back in insertion order only while the user's contacts are read
-- through an index on userid alone; deletes find their row through by_contact.
-- user and host hold up to 255 characters, the most the add dialog takes.
CREATE TABLE IF NOT EXISTS userlist (
  userid INT NOT NULL,
  user VARCHAR(255) NOT NULL,
  host VARCHAR(255) NOT NULL,
  KEY by_userid (userid),
  KEY by_contact (user, host)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin;
