"""Fixtures shared by the end-to-end tests: `pb` (the generated messages) and `server_factory`."""

import pytest

import tplib


@pytest.fixture(scope="session")
def pb():
    return tplib.pb()


@pytest.fixture(scope="session", autouse=True)
def _server_built():
    if not tplib.server_binary().is_file():
        pytest.exit(f"server binary {tplib.server_binary()} not found; build it or set TP_SERVER", returncode=2)


@pytest.fixture
def server_factory(tmp_path_factory):
    servers = []

    def make(config=None, gamedata=None, ws=True, tcp=True, extra_args=(), prepare=None):
        root = tmp_path_factory.mktemp("deploy")
        ws_port, tcp_port = tplib.make_deployment(root, config, gamedata, ws, tcp)
        if prepare is not None:
            prepare(root)
        cfg = config or {}
        tls = bool(cfg.get("CertFile") or cfg.get("KeyFile"))
        server = tplib.Server(root, ws_port, tcp_port, tls, extra_args)
        servers.append(server)
        return server

    yield make

    problems = []
    for server in servers:
        server.stop()
        if server.killed:
            problems.append(f"server in {server.root} did not stop on SIGINT")
        report = server.sanitizer_report()
        if report is not None:
            problems.append(f"sanitizer report from the server in {server.root}:\n{report}")
    if problems:
        pytest.fail("\n".join(problems), pytrace=False)
