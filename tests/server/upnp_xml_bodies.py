#!/usr/bin/python3
# Control requests whose XML costs a careless reader the square of its size,
# sent to the server program in a network namespace of its own: Browse
# bodies nesting an element tens of thousands deep and ones holding tens of
# thousands of arguments, up to the 4 MiB a body may hold. Each gets the UPnP
# error Invalid Args (402) saying why, the program's memory stays within a
# few dozen MB of what it held before, and GUPnP browses the library after
# them as before.
# Run as: unshare -rn python3 upnp_xml_bodies.py SERVER HOME INSTALL MUSIC
import os, re, sys, urllib.error, urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from upnp_support import CONTENT_DIRECTORY, PORT, add_music, browse, didl_objects, fail, find_media_server, \
    prepare_network, start_server, stop_server

server_binary, home, install, music = sys.argv[1:5]
prepare_network()
server = start_server(server_binary, home, install)
add_music(music)

SOAP = 'http://schemas.xmlsoap.org/soap/envelope/'
# What the program may grow by over all the requests: its reads of a 4 MiB
# body, a few copies of it. A reader that kept each element's path held
# 1.7 GB for the 280 KB body.
GROWTH = 64 * 1024 * 1024


def peak_memory():
    """The program's largest resident size so far, in bytes."""
    with open('/proc/%d/status' % server.pid) as status:
        return int(re.search(r'^VmHWM:\s+(\d+) kB', status.read(), re.M).group(1)) * 1024


def envelope(arguments):
    return ('<?xml version="1.0"?><s:Envelope xmlns:s="%s"><s:Body><u:Browse xmlns:u="%s">%s</u:Browse>'
            '</s:Body></s:Envelope>' % (SOAP, CONTENT_DIRECTORY, arguments)).encode()


def control(body):
    """The HTTP status, the UPnP error code and its description."""
    request = urllib.request.Request('http://127.0.0.1:%d/upnp/upnp/ContentDirectory.xml' % PORT, data=body,
                                     headers={'SOAPACTION': '"%s#Browse"' % CONTENT_DIRECTORY,
                                              'Content-Type': 'text/xml; charset="utf-8"'})
    try:
        with urllib.request.urlopen(request, timeout=120) as reply:
            return reply.status, None, reply.read().decode()
    except urllib.error.HTTPError as error:
        text = error.read().decode()
        code = re.search(r'<errorCode>(\d+)</errorCode>', text)
        description = re.search(r'<errorDescription>(.*)</errorDescription>', text)
        return error.code, code and int(code.group(1)), description and description.group(1)


def nested(depth):
    return envelope('<ObjectID>0</ObjectID>' + '<a>' * depth + '</a>' * depth)


def wide(count):
    return envelope('<ObjectID>0</ObjectID>' + ''.join('<a%d/>' % i for i in range(count)))


largest = 4 * 1024 * 1024
cases = [
    ('nested 40,000 deep', nested(40000), 'The request\'s body holds'),
    ('nested 9,000 deep, under 64 KiB', nested(9000), 'Invalid Args'),
    ('80,000 arguments', wide(80000), 'The request\'s body holds'),
    ('5,000 arguments, under 64 KiB', wide(5000), 'Invalid Args'),
    ('nested to 4 MiB', nested((largest - 400) // 7), 'The request\'s body holds'),
]
before = peak_memory()
for name, body, said in cases:
    if len(body) > largest:
        fail('%s is %d bytes, more than a body may hold' % (name, len(body)))
    status, code, description = control(body)
    if (status, code) != (500, 402) or not (description or '').startswith(said):
        fail('%s (%d bytes) answered %s %s %s' % (name, len(body), status, code, description))
grown = peak_memory() - before
if grown > GROWTH:
    fail('the program grew by %d bytes reading the bodies' % grown)

directory = find_media_server().get_service(CONTENT_DIRECTORY)
top = [entry[2] for entry in didl_objects(browse(directory, '0', 0, 0)[0])]
if top != ['Artists', 'Albums', 'Genres', 'Playlists', 'Filters']:
    fail('the top lists %s after the bodies' % top)
stop_server(server)
if server.returncode != 0:
    fail('the program ended with %s' % server.returncode)
print('OK grew by %d bytes' % grown)
