"""The listing templates and payload of app.lister against the same steps in
plain Python, in the same run, conversions at the boundary included: 1,000
raw templates with nine pictures each, normalised, validated and built into
payloads with pictures, category and address supplied (pure assembly, no
gateway call). Both read the same listing section from the same store.

Run: PYTHONPATH=. $(tools/python) bench/bench_lister_payload.py
"""
import math
import pathlib
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent))

from app import lister as L  # noqa: E402

N = 1_000
ROUNDS = 5
SECTION = {"enabled": True, "dry_run": True, "delivery": "一口价", "postage": 8, "upload_images_in_dry_run": False}


class Store:
    def section(self, name):
        return dict(SECTION)

    def update(self, patch):
        pass

    def get(self):  # the rest of a store's face, unused here
        return {"listing": dict(SECTION)}

    def feature(self, name, default):
        return default


def raw_templates():
    return [{"name": f" 模板 {n} ", "title": f"  商品 {n}\u3000", "desc": "说明 " * 20, "price": f"{n % 500 + 1}.5",
             "orig_price": n % 700 + 600, "stock": str(n % 7), "cat_id": 50023914 if n % 2 else "123",
             "channel_cat_id": "201461105", "delivery": "" if n % 3 else "包邮", "postage": 0,
             "can_self_pickup": n % 2 == 0, "stuff_status": "99",
             "location": {"division_id": 310101, "city": "上海市", "poi": "人民广场", "gps": "121.4,31.2"},
             "images": [f"pic{n}_{k}.jpg" for k in range(9)], "extra": n} for n in range(N)]


PICS = [{"url": f"https://img/{k}.jpg", "width": 800, "height": 600} for k in range(9)]
CAT = {"cat_id": "50023914", "cat_name": "点卡", "channel_cat_id": "201461105", "tb_cat_id": "t"}
LOC = {"division_id": "310101", "prov": "上海", "city": "上海市", "area": "黄浦区", "poi": "人民广场", "gps": "1,2"}


# ---- the plain-Python reference of the same steps

def f_(v, d=0.0):
    if isinstance(v, bool):
        return float(v)
    try:
        x = float(v)
    except (TypeError, ValueError, OverflowError):
        return d
    return x if math.isfinite(x) else d


def i_(v, d=0):
    if isinstance(v, bool):
        return int(v)
    try:
        return int(v)
    except (TypeError, ValueError, OverflowError):
        return d


def txt(v):
    return str(v).strip() if v else ""


def normalize(t):
    t = t if isinstance(t, dict) else {}
    cat, ch = txt(t.get("cat_id")), txt(t.get("channel_cat_id"))
    service = cat == "50023914" or ch == "201461105"
    stock = i_(t.get("stock"), 0)
    if stock <= 0:
        stock = 999 if service else 1
    elif service and stock == 1:
        stock = 999
    loc = t.get("location")
    loc = loc if isinstance(loc, dict) else {}
    images = [str(x) for x in (t.get("images") or []) if isinstance(x, (str, int)) and not isinstance(x, bool)
              and str(x).strip()]
    return {"id": str(t.get("id") or ""), "name": txt(t.get("name")), "title": txt(t.get("title")),
            "desc": txt(t.get("desc")), "price": f_(t.get("price")), "orig_price": f_(t.get("orig_price")),
            "stock": stock, "cat_id": cat, "cat_name": txt(t.get("cat_name")), "channel_cat_id": ch,
            "tb_cat_id": txt(t.get("tb_cat_id")), "delivery": txt(t.get("delivery")), "postage": f_(t.get("postage")),
            "can_self_pickup": t.get("can_self_pickup") is not False, "stuff_status": i_(t.get("stuff_status"), 100),
            "location": {k: str(loc.get(k) or "") for k in ("division_id", "prov", "city", "area", "poi", "gps")},
            "images": images, "enabled": t.get("enabled") is not False}


def validate(raw):
    t = normalize(raw)
    if not t["title"]:
        return "标题不能为空"
    if len(t["title"]) > 30:
        return f"标题超长（当前 {len(t['title'])} 字，闲鱼限制 30 字）"
    if len(t["desc"]) > 5000:
        return f"描述超长（当前 {len(t['desc'])} 字，限制 5000 字）"
    if t["price"] <= 0:
        return "价格必须大于 0"
    if t["price"] > 99999999:
        return "价格超上限（99999999）"
    if t["orig_price"] and t["orig_price"] < t["price"]:
        return "原价不能低于现价"
    if t["orig_price"] > 99999999:
        return "原价超上限（99999999）"
    if not 0 <= t["postage"] <= 99999999:
        return "运费超出范围（0~99999999）"
    if not t["images"]:
        return "至少需要一张商品图片"
    if len(t["images"]) > 9:
        return f"图片最多 9 张（当前 {len(t['images'])} 张）"
    return None


def cent(v):
    try:
        x = float(v or 0)
    except (TypeError, ValueError):
        return "0"
    return str(round(x * 100)) if math.isfinite(x) else "0"


def build(store, t, infos, cat, loc):
    cfg = store.section("listing")
    mode = t["delivery"] or cfg.get("delivery") or "无需邮寄"
    postage = t["postage"] or float(cfg.get("postage") or 0)
    if not math.isfinite(t["price"]):
        return {"error": "价格无效"}
    pics = [{"extraInfo": {"isH": "false", "isT": "false", "raw": "false"}, "isQrCode": False,
             "url": i.get("url") or "", "heightSize": i.get("height", 0), "widthSize": i.get("width", 0),
             "major": n == 0, "type": 0, "status": "done"} for n, i in enumerate(infos)]
    fee = {"canFreeShipping": mode == "包邮", "supportFreight": mode in ("包邮", "按距离计费", "一口价"),
           "onlyTakeSelf": False}
    if mode == "一口价":
        fee["postPriceInCent"] = cent(postage)
    if mode == "按距离计费":
        fee["templateId"] = "-100"
    elif mode != "包邮":
        fee["templateId"] = "0"
    prices = {}
    if t["price"] > 0:
        prices["priceInCent"] = cent(t["price"])
    if t["orig_price"] > 0:
        prices["origPriceInCent"] = cent(t["orig_price"])
    return {"freebies": False, "itemTypeStr": "b", "quantity": str(int(t["stock"] or 1)), "simpleItem": "true",
            "imageInfoDOList": pics,
            "itemTextDTO": {"desc": t["desc"], "title": t["title"], "titleDescSeparate": True},
            "itemLabelExtList": [], "itemPriceDTO": prices,
            "userRightsProtocols": [{"enable": False, "serviceCode": "SKILL_PLAY_NO_MIND"}],
            "itemPostFeeDTO": fee,
            "itemAddrDTO": {"area": loc.get("area") or "", "city": loc.get("city") or "",
                            "divisionId": str(loc.get("division_id") or ""), "gps": loc.get("gps") or "",
                            "poiId": "", "poiName": loc.get("poi") or "", "prov": loc.get("prov") or ""},
            "defaultPrice": t["price"] <= 0,
            "itemCatDTO": {"catId": cat.get("cat_id", ""), "catName": cat.get("cat_name", ""),
                           "channelCatId": cat.get("channel_cat_id", ""), "tbCatId": cat.get("tb_cat_id", "")},
            "onlyTakeSelf": bool(t["can_self_pickup"]), "uniqueCode": "1775897582791680",
            "sourceId": "pcMainPublish", "bizcode": "pcMainPublish", "publishScene": "pcMainPublish"}


def run_native(lister, raws):
    out = []
    for raw in raws:
        t = L.Lister._normalize_template(raw)  # pyright: ignore[reportAttributeAccessIssue]  (the step measured)
        if lister.validate_template(t) is None:
            out.append(lister.build_payload(t, image_infos=PICS, cat_info=CAT, location=LOC))
    return out


def run_plain(store, raws):
    out = []
    for raw in raws:
        t = normalize(raw)
        if validate(t) is None:
            out.append(build(store, t, PICS, CAT, LOC))
    return out


def best_of(fn):
    times = []
    for _ in range(ROUNDS):
        start = time.perf_counter()
        result = fn()
        times.append(time.perf_counter() - start)
    return min(times), result


def floor_loop(raws, store):
    """The same loop with each call's answer only copied fresh from a finished
    one, in C (build/bench/bench_floor): what any native build that hands out
    new objects costs at the least. None when it is not built."""
    sys.path.insert(0, str(HERE.parent / "build" / "bench"))
    try:
        import bench_floor  # pyright: ignore[reportMissingImports]
    except ImportError:
        return None
    finished = [(t, build(store, t, PICS, CAT, LOC) if validate(t) is None else None)
                for t in (normalize(r) for r in raws)]
    fresh, check = bench_floor.fresh, bench_floor.check

    def run():
        out = []
        for t, payload in finished:
            if check(fresh(t)) is None and payload is not None:
                out.append(fresh(payload))
        return out
    return run


def main():
    raws = raw_templates()
    store = Store()
    lister = L.Lister(store)
    floor = floor_loop(raws, store)
    native_t, native = best_of(lambda: run_native(lister, raws))
    plain_t, plain = best_of(lambda: run_plain(store, raws))
    assert native == plain, "the two builds differ"
    print(f"{'operation':34} {'native ms':>10} {'plain ms':>10} {'speed-up':>9} {'target':>7}")
    print(f"{'1,000 templates -> payloads':34} {native_t * 1e3:10.2f} {plain_t * 1e3:10.2f} "
          f"{plain_t / native_t:8.2f}x {'>=1x':>7}")
    if floor is None:
        print("(the floor: build/bench/bench_floor is not built)")
        return
    floor_t, made = best_of(floor)
    assert made == plain, "the floor's copies differ"
    print(f"(the floor, the same loop only copying finished answers fresh in C: {floor_t * 1e3:.2f} ms; "
          f"plain / floor {plain_t / floor_t:.2f}x)")


if __name__ == "__main__":
    main()
