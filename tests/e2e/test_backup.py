"""Backups of the SQLite store while the server runs: the commands of the shipped teenpatti-backup.service
(paths moved into the test's directory) copy the database while a client plays at a standard table, whose
every round changes its points; a server started on the copy gives the user the points the copy holds, not
the later ones of the live file. The units are checked by systemd-analyze."""

import os
import shlex
import shutil
import sqlite3
import subprocess
import threading
import time

import pytest

import tplib

UNITS = tplib.REPO / "deploy" / "systemd"
DB = "/var/lib/teenpatti/users.db"
BACKUPS = "/var/lib/teenpatti-backups"

# A standard table charges its boot every round, so that the player's points change every few seconds.
GAMEDATA = {
    "teen_patti_conf.json": {
        "game_id": "teen_patti", "name": "Teen Patti", "status": 1, "think_time": 2,
        "room_list": [{"boot": "10", "minBuyin": "100", "chaalLimmit": "40", "potLimit": "90", "totalPlayers": "5",
                       "roomLevel": "1", "ConfId": "s1", "type": "classic", "rules": "standard"}],
    },
    "robot_name.json": {"name": ["Asha", "Ravi", "Meera"]},
    "robot_head_image.json": {"head_image": ["h1.png", "h2.png"]},
}


def unit_commands(db, backups):
    """The ExecStart= command lines of the backup service as systemd runs them, with `db` and `backups` in
    place of the installed paths."""
    text = (UNITS / "teenpatti-backup.service").read_text().replace("\\\n", " ")
    commands = []
    for line in text.splitlines():
        if line.startswith("ExecStart="):
            # systemd's escapes of its own: $$ and %% stand for $ and %.
            value = line[len("ExecStart="):].replace("$$", "$").replace("%%", "%")
            assert DB in value or BACKUPS in value, value
            commands.append(shlex.split(value.replace(DB, str(db)).replace(BACKUPS, str(backups))))
    return commands


def run_backup(db, backups):
    for argv in unit_commands(db, backups):
        run = subprocess.run(argv, capture_output=True, text=True, timeout=60)
        assert run.returncode == 0, (argv, run.stdout + run.stderr)


def points_off_ledger(db):
    """Users whose points are not 1000 plus the sum of their ledger."""
    return db.execute("SELECT u.user_id FROM users u LEFT JOIN ledger l ON l.user_id = u.user_id "
                      "GROUP BY u.user_id HAVING u.points != 1000 + coalesce(sum(l.delta), 0)").fetchall()


def read_points(path, user_id):
    # Writable, unlike a read-only connection, which leaves the WAL's files of a copy behind at its close.
    db = sqlite3.connect(path)
    try:
        row = db.execute("SELECT points FROM users WHERE user_id = ?", (user_id,)).fetchone()
        return None if row is None else row[0]
    finally:
        db.close()


class Player(threading.Thread):
    """u1 at the standard table until stop(): packs at each of its turns; `points` follows ReqUserInfo."""

    def __init__(self, url, pb):
        super().__init__(daemon=True)
        self.url, self.pb = url, pb
        self.points = []
        self.error = None
        self._done = threading.Event()

    def run(self):
        try:
            with tplib.WsClient(self.url) as c:
                tplib.login(c, "u1", "player")
                c.send(self.pb.ResJoinRoom(userId="u1", confId="s1", gameId="teen_patti"))
                room = c.recv_until("ReqJoinRoom").roomId
                while not self._done.is_set():
                    try:
                        name, msg = c.recv(timeout=0.5)
                    except TimeoutError:
                        continue
                    if name == "ReqUserInfo" and msg.UserId == "u1":
                        self.points.append(msg.Points)
                    elif name == "ReqPlayerAction" and msg.sitPos == 4:
                        c.send(self.pb.ResPlayerOptAction(sitPos=4, roomId=room, gameId="teen_patti", userId="u1",
                                                          playerOpt=self.pb.PlayerOpt(opt_type=self.pb.OPT_PACKED)))
        except Exception as e:  # Reported by the test's thread.
            self.error = e

    def stop(self):
        self._done.set()
        self.join(30)
        assert not self.is_alive() and self.error is None, self.error


def test_a_copy_taken_while_a_player_plays_restores_its_points(tmp_path, server_factory, pb):
    config = {"Store": "sqlite:users.db"}
    srv = server_factory(config=config, gamedata=GAMEDATA, tcp=False)
    srv.wait_ready()
    live = srv.root / "users.db"
    backups = tmp_path / "backups"
    backups.mkdir()
    # The unit keeps 14 daily copies: one of a month ago goes, one of yesterday stays.
    old, recent = backups / "users-2000-01-01.db", backups / "users-2000-01-02.db"
    for path, days in ((old, 30), (recent, 1)):
        path.write_bytes(b"")
        then = time.time() - days * 86400
        os.utime(path, (then, then))

    player = Player(srv.ws_url, pb)
    player.start()
    try:
        # Copies until one holds some of the player's rounds, the server writing all the while.
        def copy_with_rounds():
            for stale in backups.glob("users-*.db.tmp"):
                stale.unlink()
            run_backup(live, backups)
            (copy,) = [p for p in backups.glob("users-*.db") if p not in (old, recent)]
            return copy if (read_points(copy, "u1") or 1000) != 1000 else None

        copy = tplib.wait_until("a copy with the player's rounds", copy_with_rounds)
        saved = read_points(copy, "u1")
        # The live file moves on past the copy.
        tplib.wait_until("a round after the copy", lambda: read_points(live, "u1") != saved)
    finally:
        player.stop()
    assert srv.stop() == 0
    # Nothing beside the copies: no temporary name, no journal left behind.
    assert sorted(backups.iterdir()) == sorted([copy, recent])

    db = sqlite3.connect(copy)
    assert db.execute("PRAGMA integrity_check").fetchone() == ("ok",)
    assert points_off_ledger(db) == []
    assert db.execute("SELECT 1000 + sum(delta) FROM ledger WHERE user_id = 'u1'").fetchone() == (saved,)
    db.close()
    assert read_points(live, "u1") != saved

    restored = server_factory(config=config, gamedata=GAMEDATA, tcp=False,
                              prepare=lambda root: shutil.copy(copy, root / "users.db"))
    restored.wait_ready()
    with tplib.WsClient(restored.ws_url) as c:
        assert tplib.login(c, "u1", "again").points == saved
    assert restored.stop() == 0


def test_systemd_units(tmp_path):
    analyze = shutil.which("systemd-analyze")
    if analyze is None:
        pytest.skip("systemd-analyze is not installed")
    for name in ("teenpatti-backup.service", "teenpatti-backup.timer"):
        shutil.copy(UNITS / name, tmp_path / name)
    run = subprocess.run([analyze, "verify", str(tmp_path / "teenpatti-backup.service"),
                          str(tmp_path / "teenpatti-backup.timer")], capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stdout + run.stderr
