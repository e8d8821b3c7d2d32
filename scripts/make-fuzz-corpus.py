#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target to fuzz/corpus/<target>/.

A handful of small, well-formed and slightly broken inputs per target; the
fuzz targets' replay tests run each of them. Run again after changing a
seed; the files are kept in the repository.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fuzz", "corpus")
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "video"))
import hwlcodec  # noqa: E402  the reference HWL codec of the tests


def small_jpeg():
    with tempfile.TemporaryDirectory() as d:
        out = os.path.join(d, "f.jpg")
        subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=16x16",
                        "-frames:v", "1", "-q:v", "20", out], check=True)
        return open(out, "rb").read()


def bmp(width, height, bits):
    row = (width * bits // 8 + 3) & ~3
    pixels = b"".join(bytes((x * 40 + y * 7 + c * 50) & 255 for x in range(width) for c in range(bits // 8))
                      .ljust(row, b"\0") for y in range(height))
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, len(pixels), 2835, 2835, 0, 0)
    head = b"BM" + struct.pack("<IHHI", 14 + len(info) + len(pixels), 0, 0, 14 + len(info))
    return head + info + pixels


def wav(tag, channels, rate, bits, data, extra=b""):
    align = channels * bits // 8
    fmt = struct.pack("<HHIIHH", tag, channels, rate, rate * align, align, bits)
    if tag == 0xFFFE:
        fmt += struct.pack("<HHI", 22, bits, 3) + struct.pack("<H", 1) + bytes.fromhex("000000001000800000aa00389b71")
    body = b"WAVE" + extra + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
    return b"RIFF" + struct.pack("<I", len(body)) + body


def framed(begin, end, payload):
    size = 3 + 4 + 16 + len(payload) + 4 + 3
    return begin + struct.pack("<Iqq", size, 1000, 40) + payload + struct.pack("<I", size) + end


def change_container(w, h, n, records):
    """A changed-area container; records are (x, y, w, h, format, f, picture)."""
    body = b"".join(struct.pack("<HHHHBHI", x, y, rw, rh, fmt, f, len(p)) + p for x, y, rw, rh, fmt, f, p in records)
    c = b"DMIB" + struct.pack("<IIHHqqB", 0, 0, w, h, 1000, 40, n) + body + b"DMIE"
    return c[:4] + struct.pack("<II", zlib.crc32(c), len(c)) + c[12:]


def file_info(name, size):
    utf16 = name.encode("utf-16-le")
    return bytes([len(utf16)]) + utf16 + bytes(range(16)) + struct.pack("<qq", 0, size)


def hwl(w, h, bpp, depth, bits, seed):
    planes, factors = hwlcodec.make_planes(w, h, bpp, depth, bits, seed)
    return hwlcodec.write_stream(w, h, bpp, depth, bits, planes, factors)


JPEG = small_jpeg()
HWL_GREY = hwl(8, 6, 8, 1, (4, 8, 8), 1)
HWL_COLOUR = hwl(6, 4, 24, 0, (6, 3, 2), 2)
SDP = (b"v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=cam\r\nt=0 0\r\na=control:*\r\n"
       b"m=video 0 RTP/AVP 26\r\na=control:stream=0\r\nm=audio 0 RTP/AVP 0\r\na=control:stream=1\r\n")
DIGEST = (b"GET /video.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Digest username=\"admin\", "
          b"realm=\"kzcamsim\", nonce=\"abc\", uri=\"/video.cgi\", qop=auth, nc=00000001, cnonce=\"x\", "
          b"response=\"00000000000000000000000000000000\"\r\n\r\n")
MULTIPART = b"--frame\r\nContent-Type: image/jpeg\r\n\r\n" + JPEG + b"\r\n--frame\r\n" + JPEG[: len(JPEG) // 2]

SEEDS = {
    "bmp_reader_fuzz": {"rgb24": bmp(3, 2, 24), "bgra32": bmp(2, 2, 32), "cut": bmp(3, 2, 24)[:40]},
    "camsim_request_fuzz": {
        "digest": DIGEST,
        "basic": b"GET /snap.jpg?x=1 HTTP/1.0\r\nAuthorization: Basic YWRtaW46YWRtaW4=\r\n\r\n",
        "noversion": b"GET /\r\n\r\n",
    },
    "canvas_text_fuzz": {
        "latin": bytes([14, 0, 1, 255, 0, 2, 3, 0, 0, 40, 20, 5]) + b"Cam 1 12:00",
        "cjk": bytes([20, 1, 2, 128, 2, 250, 4, 1, 1, 63, 63, 10]) + "カメラ 映像".encode(),
        "badutf8": bytes([9, 0, 15, 255, 3, 0, 0, 0, 0, 8, 8, 0]) + b"\xc3\x28\xe2\x82\xf0\x9f",
    },
    "change_container_fuzz": {
        "whole": b"\x07" + change_container(4, 3, 1, [(0, 0, 4, 3, 3, 0, bmp(4, 3, 24))]),
        "areas": b"\x03" + change_container(4, 3, 1, [(0, 0, 4, 3, 3, 0, bmp(4, 3, 24))])
                 + change_container(4, 3, 1, [(1, 1, 2, 2, 3, 0, bmp(2, 2, 24)), (0, 0, 3, 2, 3, 1, bmp(3, 2, 24))]),
        "false": b"\x01" + b"xxDMIB" + b"DMIB\0\0\0\0\xff\xff\xff\x7f\x04\0\x03\0"
                 + change_container(4, 3, 1, [(0, 0, 4, 3, 4, 0, b"\x89PNG")]),
    },
    "file_chunk_fuzz": {
        "record": file_info("a.txt", 3) + struct.pack("<q", 3) + b"abc",
        "info": file_info("dir/name.bin", 1 << 40),
        "shortname": b"\x05" + b"a\0b",
    },
    "frame_container_fuzz": {
        "jpeg": b"\x00\x02" + framed(b"JGB", b"JGE", JPEG[:32]),
        "two": b"\x02\x07" + framed(b"BMB", b"BME", b"x") + framed(b"BMB", b"BME", b"yz"),
        "cut": b"\x00\x01" + framed(b"JGB", b"JGE", b"abcdef")[:-2],
    },
    "guid_text_fuzz": {
        "braced": b"{01234567-89AB-CDEF-0123-456789ABCDEF}",
        "lower": b"{deadbeef-0000-1111-2222-333344445555}",
        "bad": b"{0123456-89AB-CDEF-0123-456789ABCDEFF}",
    },
    "hwl_stream_fuzz": {"grey": HWL_GREY, "colour": HWL_COLOUR, "cut": HWL_COLOUR[:-3],
                        "unusedbits": HWL_GREY[:38] + b"\0" + HWL_GREY[39:]},
    "hwl_file_fuzz": {"grey": HWL_GREY, "colour": HWL_COLOUR, "header": HWL_GREY[:39]},
    "inet_dechunk_fuzz": {
        "chunks": b"\x03" + b"4\r\nWiki\r\n5\r\npedia\r\n0\r\n\r\n",
        "extension": b"\x00" + b"A;name=v\r\n0123456789\r\n0\r\nTrailer: x\r\n\r\n",
        "badhex": b"\x07" + b"zz\r\nabc\r\n",
    },
    "inet_reply_header_fuzz": {
        "digest": b"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"cam\", nonce=\"n0nce\", "
                  b"qop=\"auth\", algorithm=MD5\r\nContent-Length: 0\r\n\r\n",
        "redirect": b"HTTP/1.1 302 Found\r\nLocation: http://other.invalid:8080/next?a=1\r\n"
                    b"Set-Cookie: s=1\r\nTransfer-Encoding: chunked\r\n\r\n",
        "rtsp": b"RTSP/1.0 200 OK\r\nCSeq: 2\r\nSession: 1234;timeout=60\r\nContent-Base: rtsp://127.0.0.1/t/\r\n\r\n",
    },
    "inet_reply_values_fuzz": {
        "query": b"\x03fpsfps=25&resolution=640x480&on=1",
        "xml": b"\x05Value<Value>12</Value><On>true</On>",
        "url": b"\x00http://user:p%40ss@cam.invalid:8080/video.cgi?x=%20y",
    },
    "inet_sdp_fuzz": {"two": SDP, "nocontrol": b"v=0\nm=video 0 RTP/AVP 96\nm=audio 0 RTP/AVP 8\n",
                      "cut": SDP[:70]},
    "jpeg_decode_fuzz": {"frame": JPEG, "cut": JPEG[: len(JPEG) * 2 // 3], "noeoi": JPEG[:-2]},
    "jpeg_integrity_fuzz": {"frame": JPEG, "two": JPEG + JPEG, "cut": JPEG[: len(JPEG) // 2]},
    "mjpeg_frames_fuzz": {"multipart": MULTIPART, "frame": JPEG, "markers": b"\xff\xd8\xff\xd9\xff\xd8\x00\xff\xd9"},
    "mjpeg_probe_fuzz": {"file": b"\x00\x40" + JPEG + JPEG, "reply": MULTIPART, "junk": b"\x05\x01xxxx\xff\xd8"},
    "media_lists_fuzz": {
        "ops": bytes(range(0, 256, 3)),
        "video": bytes([0, 0x01, 0x01, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 1, 16, 2, 3, 4, 5, 6, 7]) * 4,
        "audio": bytes([2, 0x11, 0, 0, 0x40, 0x1f, 0, 0, 16, 0, 1, 3, 4, 5, 6, 7]) * 6,
    },
    "motion_detector_fuzz": {
        "still": bytes([2, 10, 0, 10, 0, 10, 0, 10, 0, 5, 0]) + bytes(200),
        "noise": bytes([3]) + bytes((i * 37) & 255 for i in range(600)),
        "edges": bytes([1, 255, 255, 0, 0, 255, 255, 0, 0]) + b"\xff" * 64,
    },
    "wave_header_fuzz": {
        "u8": wav(1, 1, 8000, 8, bytes(range(0, 256, 4))),
        "s24list": wav(1, 2, 11025, 24, bytes(range(60)), b"LIST" + struct.pack("<I", 5) + b"INFOx\0"),
        "extensible": wav(0xFFFE, 6, 48000, 16, bytes(range(96))),
        "float_cut": wav(3, 2, 44100, 32, bytes(64))[:70],
    },
    "play_blocks_fuzz": {
        # op, format, time stamp step (LE), duration, size in 256 bytes
        "steady": bytes([0, 0, 20, 0, 20, 1] * 6 + [1, 1, 0, 0, 0, 0] * 3 + [0, 0, 20, 0, 20, 1] * 3),
        "reordered": bytes([0, 1, 40, 0, 20, 15, 0, 1, 236, 255, 20, 15, 1, 10, 0, 0, 0, 0, 0, 1, 40, 0, 20, 15]),
        "formats": bytes([0, 0, 20, 0, 20, 1, 0x04, 2, 20, 0, 20, 2, 0, 1, 20, 0, 20, 3, 0, 4, 0, 0, 9, 1,
                          0, 5, 0, 0, 9, 1, 0x13, 0, 0, 0, 0, 0, 0x02, 0, 0, 0, 0, 0]),
        "cap": bytes([0, 1, 100, 0, 200, 255] * 10 + [1, 255, 0, 0, 255, 0]),
    },
    "url_credentials_fuzz": {
        "user": b"http://admin:secret@cam.invalid:8080/video.cgi",
        "twoat": b"rtsp://a:b@c@cam.invalid/x@y",
        "noport": b"http://cam.invalid:/",
    },
    "capture_frame_fuzz": {
        "yuyv": bytes([0, 8, 0, 2, 0, 0, 0, 0]) + bytes((i * 9) & 255 for i in range(32)),
        "nv12padded": bytes([4, 4, 0, 2, 0, 6, 0, 1]) + bytes(range(18)),
        "rgb24flip": bytes([10, 2, 0, 2, 0, 0, 0, 3]) + bytes(range(12)),
        "mjpeg": bytes([14, 16, 0, 16, 0, 0, 0, 0]) + JPEG,
        "short": bytes([8, 4, 0, 4, 0, 0, 0, 0]) + bytes(23),
    },
    "redact_credentials_fuzz": {
        "url": b"see http://admin:p%40ss%3Aw%2Frd@cam.invalid/video.cgi?user=admin&pwd=secret now",
        "header": b"GET / HTTP/1.1\r\nAuthorization: Basic YWRtaW46c2VjcmV0\r\n\r\n",
        "nested": b"rtsp://a:b@c@cam.invalid/x?loginuse=u&loginpas=p http://x@",
        "command": b"command http://cam.invalid/set_ftp.cgi?svr=f&user=u&pwd=p&cam_user=admin&cam_pwd=s3cr%23t%40x: 500",
    },
    "vendor_foscam_fuzz": {
        "params": b"var id='00626E4A21F0';\nvar alias='cam';\nvar user1_name='admin';\nvar user1_pwd='';\nvar user1_pri=2;\n",
        "scan": b"var ap_number=1;\nvar ap_ssid[0]='lab';\n",
        "html": b"<html><body>401 Unauthorized</body></html>",
    },
    "vendor_foscamhd_fuzz": {
        "users": b"<CGI_Result>\n<result>0</result>\n<usrCnt>2</usrCnt>\n<usr1>admin+2</usr1>\n<usr2>v+0</usr2>\n</CGI_Result>",
        "denied": b"<CGI_Result>\n<result>-3</result>\n</CGI_Result>",
        "cut": b"<CGI_Result>\n<result>0</res",
    },
    "vendor_panasonic_fuzz": {"data": b"Data=3\r\n", "commas": b"Kind=1,Data=-2&x=y", "empty": b"Data="},
    "vendor_dlink_fuzz": {
        "product": b"<product>DCS-930</product>\r\n<cameraname>hall</cameraname>",
        "lines": b"Model=DCS-3110\r\nCameraName=door\r\n",
        "unknown": b"<product>dcs-999</product>",
    },
    "vendor_axis_fuzz": {
        "params": b"root.Brand.ProdFullName=AXIS 214\r\nroot.Properties.API.HTTP.Version=3\r\n",
        "users": b"admin=\"root\"\r\noperator=\"root,op\"\r\nviewer=\"root,op,v\"\r\n",
        "empty": b"viewer=\",,\"",
    },
    "vendor_mobotix_fuzz": {"value": b"brightness=-3\r\n", "word": b"brightness=abc", "other": b"contrast=1"},
    "search_probe_fuzz": {
        "foscam": b"var id='1';\nvar sys_ver='11.37.2.49';\n",
        "dlink": b"system.modelname=DCS-930\r\nsystem.serialnumber=Q1\r\n",
        "axis": b"root.Properties.API.HTTP.Version=3\r\nroot.Image.I0.Resolution=640x480\r\nroot.PTZ.V=1\r\n",
        "html401": b"<html><head><title>401 Unauthorized</title></head></html>",
    },
    "http_request_fuzz": {
        "digest_stream": b"GET /video/cam1.mjpg HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Digest username=\"admin\", "
                         b"realm=\"KzMedia\", nonce=\"00\", uri=\"/video/cam1.mjpg\", response=\"x\", qop=auth, "
                         b"nc=00000001, cnonce=\"c\"\r\n\r\n",
        "dot_segments": b"GET /snapshot/../cam1.jpg HTTP/1.0\r\n\r\n",
        "pipelined": b"GET /status.json HTTP/1.1\r\nHost: x\r\nConnection: keep-alive\r\n\r\nGET / HTTP/1.1\r\n",
        "body": b"POST / HTTP/1.0\r\nContent-Length: 4\r\n\r\nabcd",
        "bare_lf": b"GET / HTTP/1.0\nHost: x\n\n",
    },
    "onvif_probematches_fuzz": {
        "match": b'<s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope" xmlns:a="http://schemas.xmlsoap.org/ws/2004/08/addressing" xmlns:d="http://schemas.xmlsoap.org/ws/2005/04/discovery"><s:Header><a:RelatesTo>urn:uuid:1</a:RelatesTo></s:Header><s:Body><d:ProbeMatches><d:ProbeMatch><a:EndpointReference><a:Address>urn:uuid:2</a:Address></a:EndpointReference><d:Types>dn:NetworkVideoTransmitter</d:Types><d:Scopes>onvif://www.onvif.org/name/cam%20one onvif://www.onvif.org/location/hall</d:Scopes><d:XAddrs>http://10.0.0.2/onvif/device_service</d:XAddrs></d:ProbeMatch></d:ProbeMatches></s:Body></s:Envelope>',
        "cut": b'<s:Envelope xmlns:s="x"><s:Body><d:ProbeMatches xmlns:d="y"><d:ProbeMatch><d:XAddrs>http://',
        "deep": b'<a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a>',
    },
    "onvif_soap_reply_fuzz": {
        "profiles": b'<e:Envelope xmlns:e="http://www.w3.org/2003/05/soap-envelope" xmlns:t="urn:t"><e:Body><t:GetProfilesResponse><t:Profiles token="p1"><t:Name>main</t:Name><t:VideoEncoderConfiguration><t:Encoding>H264</t:Encoding><t:Resolution><t:Width>1920</t:Width><t:Height>1080</t:Height></t:Resolution></t:VideoEncoderConfiguration><t:PTZConfiguration token="z"/></t:Profiles></t:GetProfilesResponse></e:Body></e:Envelope>',
        "fault": b'<e:Envelope xmlns:e="http://www.w3.org/2003/05/soap-envelope"><e:Body><e:Fault><e:Code><e:Value>e:Sender</e:Value><e:Subcode><e:Value>ter:NotAuthorized</e:Value></e:Subcode></e:Code><e:Reason><e:Text>no</e:Text></e:Reason></e:Fault></e:Body></e:Envelope>',
        "time": b'<e:Envelope xmlns:e="e"><e:Body><r><t:SystemDateAndTime xmlns:t="t"><t:UTCDateTime><t:Time><t:Hour>23</t:Hour><t:Minute>59</t:Minute><t:Second>60</t:Second></t:Time><t:Date><t:Year>2026</t:Year><t:Month>2</t:Month><t:Day>31</t:Day></t:Date></t:UTCDateTime></t:SystemDateAndTime></r></e:Body></e:Envelope>',
        "uri": b'<E:Envelope xmlns:E="e"><E:Body><GetStreamUriResponse><MediaUri><Uri>rtsp://cam/1</Uri></MediaUri></GetStreamUriResponse></E:Body></E:Envelope>',
    },
}


def relay_packet(word, payload, guids=(), length=None):
    """A stream packet: "mdBD", the word, the flagged GUIDs, index, part, length, payload."""
    size = len(payload) if length is None else length
    head = b"mdBD" + struct.pack("<H", word) + b"".join(guids) + struct.pack("<HHq", 0, 0, size)
    return head + payload


def relay_cmd(name, params):
    body = bytes([len(name)]) + name + bytes([len(params)])
    for pname, value in params:
        body += bytes([len(pname)]) + pname + b"\x01" + struct.pack("<I", len(value)) + value
    return b"\x01" + body


RELAY_GUID = bytes(range(1, 17))
RELAY_GROUP = "{01020304-0506-0708-090A-0B0C0D0E0F10}".encode()
SEEDS["stream_relay_request_fuzz"] = {
    "preamble_request": b"POST http://relay HTTP/1.1\r\nHost: relay\r\nContent-Length: 0\r\n\r\n"
    + b"VDGET" + RELAY_GUID + b"\0\0\0\0",
    "packets": b"CON_NULL" + relay_packet(0x0104, b"user mdBD data", (RELAY_GUID,))
    + relay_packet(0x1104, b"mcBD" + struct.pack("<h", -3) + b"abcmcED", (RELAY_GUID,), 3),
    "cut_header": relay_packet(0x0301, b"\0" + b"frame", (RELAY_GUID, RELAY_GUID))[:20],
    "garbage": b"xxmdBxCLRVDyyGETz",
}
SEEDS["stream_server_cmd_fuzz"] = {
    "join": relay_cmd(b"KzS_GROUP_JOIN", [(b"GUIDGroup", RELAY_GROUP), (b"Password", b"pw"), (b"USERDATA1", b"x")]),
    "users": relay_cmd(b"KzS_ADD_RECV_USERS", [(b"GUIDUser1", RELAY_GROUP)]),
    "forwarded": relay_cmd(b"KzSU_HELLO", []),
    "bad_guid": relay_cmd(b"KzS_LIST_USER_GROUP", [(b"GUIDGroup", b"{nope}")]),
}

if __name__ == "__main__":
    for target, seeds in SEEDS.items():
        d = os.path.join(ROOT, target)
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
        for name, data in seeds.items():
            with open(os.path.join(d, name), "wb") as f:
                f.write(data)
