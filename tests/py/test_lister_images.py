"""Lister pictures: the images folder under the host's base directory, the
resolution of a reference to a web link or a regular local file (never a
device, a system folder, a folder or a name that is no file) and the batch
upload through a real MarketApis client against the fake upload service."""
import os

import pytest

from app import lister as L
from app import market_apis as ma
from config_store import ConfigStore
from fakes import upload as fu
import paths

COOKIE = "unb=2200123; _m_h5_tk=abc123_1700000000000; cookie2=c2v"


@pytest.fixture
def base(tmp_path, monkeypatch):
    root = tmp_path / "基 目录"
    root.mkdir()
    monkeypatch.setattr(paths, "_base_dir", str(root))
    monkeypatch.setattr(paths, "fail_calls", False)
    return root


@pytest.fixture
def images(base):
    return base / "data" / "images"


@pytest.fixture
def lister():
    return L.Lister(ConfigStore())


def test_images_dir_is_made_under_the_base_directory(lister, base, images):
    assert not images.exists()
    assert lister._images_dir() == str(images) and images.is_dir()
    assert lister._images_dir() == str(images)  # an existing folder is no error


def test_images_dir_without_a_base_directory_is_under_the_working_directory(lister, tmp_path, monkeypatch):
    monkeypatch.setattr(paths, "fail_calls", True)
    monkeypatch.chdir(tmp_path)
    assert lister._images_dir() == str(tmp_path / "data" / "images")
    assert (tmp_path / "data" / "images").is_dir()


def test_a_folder_that_cannot_be_made_reaches_the_caller(lister, tmp_path, monkeypatch):
    blocker = tmp_path / "file"
    blocker.write_text("x")
    monkeypatch.setattr(paths, "_base_dir", str(blocker))
    monkeypatch.setattr(paths, "fail_calls", False)
    with pytest.raises(OSError):
        lister._images_dir()
    with pytest.raises(OSError):
        lister.upload_images(["a.jpg"], None)


def refs_for(tmp_path, images):
    """name -> (reference, what it resolves to, or None)"""
    images.mkdir(parents=True, exist_ok=True)
    (images / "in.jpg").write_bytes(b"i")
    (images / "a.jpg").write_bytes(b"a")
    outside = tmp_path / "outside.jpg"
    outside.write_bytes(b"o")
    folder = tmp_path / "folder"
    folder.mkdir()
    fifo = tmp_path / "pipe.jpg"
    os.mkfifo(fifo)
    (images / "pipe2.jpg").symlink_to(fifo)
    (images / "env.jpg").symlink_to("/proc/self/environ")
    (tmp_path / "sub").mkdir()
    (tmp_path / "sub" / "only_here.jpg").write_bytes(b"s")
    return [
        ("https://img.test/a.jpg", "https://img.test/a.jpg"),
        ("http://img.test/b", "http://img.test/b"),
        ("HTTPS://img.test/none.jpg", None),
        ("HTTPS://img.test/a.jpg", str(images / "a.jpg")),  # no web link: its name in the folder
        (str(outside), str(outside)),
        (str(tmp_path / "gone" / "in.jpg"), str(images / "in.jpg")),
        ("in.jpg", str(images / "in.jpg")),
        ("sub/a.jpg", str(images / "a.jpg")),
        ("sub/only_here.jpg", None),
        ("..", None),
        ("in.jpg/", None),
        (str(folder), None),
        ("/dev/null", None),
        ("/proc/self/environ", None),
        ("env.jpg", None),
        (str(fifo), None),
        ("pipe2.jpg", None),
        ("//server/share/in.jpg", None),
        ("", ""),
    ]


def test_resolve_image(lister, base, images, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    for ref, expected in refs_for(tmp_path, images):
        assert lister._resolve_image(ref) == (expected or ""), ref


def test_unusable_references_are_reported_and_never_read(lister, base, images, tmp_path, monkeypatch, uploads):
    monkeypatch.chdir(tmp_path)
    table = refs_for(tmp_path, images)
    refs = [r for r, out in table if out is None]
    out = lister.upload_images(refs, ma.MarketApis(COOKIE))
    assert out == {"infos": [], "errors": ["图片不存在: " + r for r in refs]}
    assert uploads.uploads == []


def test_no_references(lister, base):
    assert lister.upload_images(None) == {"infos": [], "errors": []}
    assert lister.upload_images([]) == {"infos": [], "errors": []}


def test_without_a_client_links_count_and_files_are_not_uploaded(lister, images):
    images.mkdir(parents=True)
    (images / "a.jpg").write_bytes(b"a")
    out = lister.upload_images(["a.jpg", "https://img.test/x.jpg"], None)
    assert out == {"infos": [{"url": "https://img.test/x.jpg", "width": 0, "height": 0}],
                   "errors": ["无可用接口，图片未上传: a.jpg"]}
    assert list(out["infos"][0]) == ["url", "width", "height"]


def test_uploads_in_order_with_the_second_failing(lister, images, tmp_path, market, uploads):
    images.mkdir(parents=True)
    for n, (w, h) in enumerate([(800, 600), (1, 1), (30, 40)]):
        (images / f"p{n}.png").write_bytes(fu.tiny_png(w, h))
    calls = []

    def handler(rec):
        calls.append(rec)
        return fu.upload_answer({}) if len(calls) == 2 else uploads(rec)

    market.upload.route(fu.UPLOAD_PATH, handler)
    out = lister.upload_images(["p0.png", "p1.png", str(images / "p2.png")], ma.MarketApis(COOKIE))
    assert [(i["width"], i["height"]) for i in out["infos"]] == [(800, 600), (30, 40)]
    assert all(i["url"].startswith(uploads.base_url) and list(i) == ["url", "width", "height"] for i in out["infos"])
    (error,) = out["errors"]
    assert error.startswith("图片上传失败 p1.png: 上传返回缺少 url: ")
    assert [parts[0].filename for _, parts in uploads.uploads] == ["p0.png", "p2.png"]
    assert [parts[0].data for _, parts in uploads.uploads] == [fu.tiny_png(800, 600), fu.tiny_png(30, 40)]


def test_an_existing_absolute_file_is_uploaded_from_its_place(lister, base, tmp_path, uploads):
    pic = tmp_path / "外面.png"
    pic.write_bytes(fu.tiny_png(5, 6))
    out = lister.upload_images([str(pic)], ma.MarketApis(COOKIE))
    assert [(i["width"], i["height"]) for i in out["infos"]] == [(5, 6)] and out["errors"] == []
    assert uploads.uploads[0][1][0].filename == "外面.png"
