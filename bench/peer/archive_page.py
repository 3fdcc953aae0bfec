#!/usr/bin/env python3
"""The yardstick of a page merge: how a typical Python archiving tool keeps a source's posts.

Each page: json.loads of the answer body, the same fields picked as the application's post
mapping, owner and slides kept as JSON text, upserts into a table with the same columns and
indexes, the new posts laid on top of the source's list, the list's count updated, one commit per
page, WAL with normal sync. The list is kept at its starting size between pages (outside the
timed part), as the C++ benchmark does, so "stored" means what it says.

Prints one line: the median time per page in microseconds.
"""

import argparse
import json
import os
import sqlite3
import statistics
import tempfile
import time

KEY_PATH = ("data", "user", "edge_owner_to_timeline_media")
FIRST_POST_TIME = 1800000000  # seconds since 1970 of the first page's oldest new post

SCHEMA = """
CREATE TABLE Media(_id INTEGER PRIMARY KEY, id TEXT, caption TEXT, code TEXT, date INTEGER,
  width INTEGER, height INTEGER, isVideo INTEGER, displayUrl TEXT, thumbnailUrl TEXT, typename TEXT,
  videoUrl TEXT, videoViews INTEGER, likesCount INTEGER, commentsCount INTEGER, ownerId TEXT,
  ownerJSON TEXT, slidesJSON TEXT);
CREATE UNIQUE INDEX media_id ON Media(id);
CREATE INDEX media_date ON Media(date);
CREATE TABLE list(owner INTEGER NOT NULL, pos INTEGER NOT NULL, target INTEGER NOT NULL,
  PRIMARY KEY(owner, pos)) WITHOUT ROWID;
CREATE INDEX list_target ON list(target, owner);
CREATE TABLE list_count(owner INTEGER PRIMARY KEY, n INTEGER NOT NULL);
"""

UPSERT = """
INSERT INTO Media(id, caption, code, date, width, height, isVideo, displayUrl, thumbnailUrl, typename,
  videoUrl, videoViews, likesCount, commentsCount, ownerId, ownerJSON, slidesJSON)
VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)
ON CONFLICT(id) DO UPDATE SET caption=excluded.caption, code=excluded.code, date=excluded.date,
  width=excluded.width, height=excluded.height, isVideo=excluded.isVideo, displayUrl=excluded.displayUrl,
  thumbnailUrl=excluded.thumbnailUrl, typename=excluded.typename, videoUrl=excluded.videoUrl,
  videoViews=excluded.videoViews, likesCount=excluded.likesCount, commentsCount=excluded.commentsCount,
  ownerId=excluded.ownerId, ownerJSON=excluded.ownerJSON, slidesJSON=excluded.slidesJSON
RETURNING _id
"""


def dig(value, *path):
    for key in path:
        if isinstance(value, dict):
            value = value.get(key)
        elif isinstance(value, list) and isinstance(key, int) and key < len(value):
            value = value[key]
        else:
            return None
    return value


def number(value):
    return int(value) if isinstance(value, (int, float)) and not isinstance(value, bool) else 0


def row(node):
    owner = node.get("owner")
    owner_json = "{}"
    if isinstance(owner, dict):
        owner_json = json.dumps({k: v for k, v in owner.items() if k != "id"}, sort_keys=True, separators=(",", ":"))
    slides = dig(node, "edge_sidecar_to_children", "edges")
    likes = dig(node, "edge_liked_by", "count")
    if likes is None:
        likes = dig(node, "edge_media_preview_like", "count")
    taken = node.get("taken_at_timestamp")
    return (
        node.get("id"),
        dig(node, "edge_media_to_caption", "edges", 0, "node", "text") or "",
        node.get("shortcode") or "",
        int(taken * 1000) if isinstance(taken, (int, float)) else None,
        number(dig(node, "dimensions", "width")),
        number(dig(node, "dimensions", "height")),
        1 if node.get("is_video") is True else 0,
        node.get("display_url") or "",
        node.get("thumbnail_src") or "",
        node.get("__typename"),
        node.get("video_url"),
        number(node.get("video_view_count")),
        number(likes),
        number(dig(node, "edge_media_to_comment", "count")),
        dig(node, "owner", "id") or "",
        owner_json,
        json.dumps(slides, separators=(",", ":")) if isinstance(slides, list) else "[]",
    )


def merge_page(db, body):
    page = json.loads(body)
    for key in KEY_PATH:
        page = page[key]
    nodes = [edge["node"] for edge in page["edges"] if isinstance(edge, dict) and isinstance(edge.get("node"), dict)]
    ids = [db.execute(UPSERT, row(node)).fetchone()[0] for node in nodes if node.get("id")]
    first = db.execute("SELECT pos, target FROM list WHERE owner = 1 ORDER BY pos LIMIT 1").fetchone()
    top, first_target = (first if first else (0, None))
    new = ids[: ids.index(first_target)] if first_target in ids else ids
    db.executemany("INSERT INTO list(owner, pos, target) VALUES(1, ?, ?)",
                   [(top - len(new) + i, target) for i, target in enumerate(new)])
    db.execute("INSERT INTO list_count(owner, n) VALUES(1, ?) ON CONFLICT(owner) DO UPDATE SET n = n + excluded.n",
               (len(new),))
    db.commit()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--body", required=True, help="a page answer of the service (50 posts)")
    parser.add_argument("--stored", type=int, default=1000)
    parser.add_argument("--pages", type=int, default=200)
    args = parser.parse_args()

    with open(args.body, "rb") as f:
        template = json.loads(f.read())
    edges = dig(template, *KEY_PATH, "edges")

    def page_body(serial, stored_first):
        # 49 posts nobody has seen and, last, the stored first post: the page goes on top. The new
        # posts are newer than every post before them, newest first, as a source's newest page is.
        newest = FIRST_POST_TIME + serial * (len(edges) - 1) + len(edges) - 2
        for i, edge in enumerate(edges):
            if i + 1 < len(edges):
                edge["node"]["id"] = str(900000000000 + serial * 100 + i)
                edge["node"]["shortcode"] = "c" + edge["node"]["id"]
                edge["node"]["taken_at_timestamp"] = newest - i
            else:
                edge["node"]["id"] = stored_first
        return json.dumps(template).encode()

    with tempfile.TemporaryDirectory() as folder:
        db = sqlite3.connect(os.path.join(folder, "peer.sqlite"), isolation_level="DEFERRED")
        db.execute("PRAGMA journal_mode=WAL")
        db.execute("PRAGMA synchronous=NORMAL")
        db.executescript(SCHEMA)
        seed = [("seed%09d" % i, "A caption of a post, long enough to be like the real ones #tag", "", None, 0, 0, 0,
                 "", "", None, None, 0, 0, "1", "{}", "[]") for i in range(args.stored)]
        db.executemany("INSERT INTO Media(id, caption, code, date, width, height, isVideo, displayUrl, thumbnailUrl,"
                       " typename, videoUrl, videoViews, likesCount, commentsCount, ownerId, ownerJSON)"
                       " VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)", seed)
        db.execute("INSERT INTO list(owner, pos, target) SELECT 1, _id, _id FROM Media")
        db.execute("INSERT INTO list_count(owner, n) VALUES(1, ?)", (args.stored,))
        db.commit()

        times = []
        for serial in range(args.pages):
            first_id = db.execute("SELECT Media.id FROM list JOIN Media ON Media._id = list.target"
                                  " WHERE owner = 1 ORDER BY pos LIMIT 1").fetchone()[0]
            body = page_body(serial, first_id)
            start = time.perf_counter()
            merge_page(db, body)
            times.append(time.perf_counter() - start)
            # Back to the starting size: the bottom entries go, outside the timed part.
            db.execute("DELETE FROM list WHERE owner = 1 AND pos IN (SELECT pos FROM list WHERE owner = 1"
                       " ORDER BY pos DESC LIMIT (SELECT COUNT(*) - ? FROM list WHERE owner = 1))", (args.stored,))
            db.execute("UPDATE list_count SET n = ? WHERE owner = 1", (args.stored,))
            db.commit()
        db.close()
    print("%.1f" % (statistics.median(times) * 1e6))


if __name__ == "__main__":
    main()
