#!/usr/bin/python3
# Held IDs are on the disk before the reply that gives them, and a file of
# held IDs that cannot be written turns no client away; in network and mount
# namespaces of their own:
# - every folder is browsed by a plain SOAP client and the program is killed
#   (SIGKILL) as soon as the reply is read: started again, every ID that
#   reply gave is answered;
# - two clients ask for the same folder, never listed before, one right
#   after the other, and the program is killed as soon as the second reply
#   is read (the first client's thread may have handed out its IDs): started
#   again, every ID that reply gave is answered; over every folder, the file
#   emptied between rounds, at least 30 times;
# - with the file a folder, read-only (bound read-only over itself) and on a
#   full file system (a small tmpfs), clients browsing the whole tree one
#   after another get every answer: no 503, no cut connection; the log says
#   it once; the file made writable again, every ID given meanwhile is kept,
#   and answered after a kill and a start.
# Run as: unshare -rn python3 upnp_held_ids_kept.py SERVER HOME INSTALL MUSIC
import ctypes, http.client, os, re, shutil, socket, subprocess, sys, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from upnp_support import PORT, add_music, fail, prepare_network, run, start_server, stop_server

server_binary, home, install, music = sys.argv[1:5]
prepare_network()
# A mount namespace of our own, for the read-only and full file systems.
if ctypes.CDLL(None, use_errno=True).unshare(0x00020000) != 0:
    fail('no mount namespace: errno %d' % ctypes.get_errno())
run('mount', '--make-rprivate', '/')
path = os.path.join(home, 'upnpids.txt')
log_path = os.path.join(home, 'log.txt')
LOG_LINE = 'Cannot keep the UPnP object IDs'


BROWSE_HEADERS = {'SOAPACTION': '"urn:schemas-upnp-org:service:ContentDirectory:1#Browse"',
                  'Content-Type': 'text/xml; charset="utf-8"'}


def browse_body(object_id, flag):
    return ('<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Body>'
            '<u:Browse xmlns:u="urn:schemas-upnp-org:service:ContentDirectory:1"><ObjectID>%s</ObjectID>'
            '<BrowseFlag>%s</BrowseFlag><Filter>*</Filter><StartingIndex>0</StartingIndex>'
            '<RequestedCount>0</RequestedCount><SortCriteria></SortCriteria></u:Browse></s:Body></s:Envelope>'
            % (object_id, flag)).encode()


def objects_of(text):
    return [(number, kind == 'container') for kind, number in
            re.findall(r'&lt;(container|item) id=&quot;(\d+)&quot;', text)]


def soap_browse(object_id, flag='BrowseDirectChildren'):
    """(status, the objects as (ID, is a container)), each on a connection of
    its own; a cut connection fails."""
    body = browse_body(object_id, flag)
    connection = http.client.HTTPConnection('127.0.0.1', PORT, timeout=60)
    try:
        connection.request('POST', '/upnp/upnp/ContentDirectory.xml', body, BROWSE_HEADERS)
        reply = connection.getresponse()
        text = reply.read().decode('utf-8', 'replace')
    except (OSError, http.client.HTTPException) as error:
        fail('Browse of %s: the connection was cut (%s)' % (object_id, error))
    finally:
        connection.close()
    return reply.status, text, objects_of(text)


def browse_twice(object_id):
    """The folder's children asked for by two clients, the second request
    sent as soon as the first is: (status, objects) of the second reply, read
    whole while the first may still be on its way."""
    body = browse_body(object_id, 'BrowseDirectChildren')
    request = ('POST /upnp/upnp/ContentDirectory.xml HTTP/1.0\r\n%sContent-Length: %d\r\n\r\n' %
               (''.join('%s: %s\r\n' % header for header in BROWSE_HEADERS.items()), len(body))).encode() + body
    first = socket.create_connection(('127.0.0.1', PORT), timeout=60)
    second = socket.create_connection(('127.0.0.1', PORT), timeout=60)
    try:
        first.sendall(request)
        second.sendall(request)
        reply = http.client.HTTPResponse(second)
        reply.begin()
        text = reply.read().decode('utf-8', 'replace')
        return reply.status, objects_of(text)
    except (OSError, http.client.HTTPException) as error:
        fail('Browse of %s by the second client: the connection was cut (%s)' % (object_id, error))
    finally:
        first.close()
        second.close()


def answered(object_id):
    status, text, objects = soap_browse(object_id, 'BrowseMetadata')
    return status == 200 and [number for number, container in objects] == [object_id]


def walk_all():
    """Every object below the top, browsed one request at a time: every reply 200."""
    seen, pending = set(), ['0']
    while pending:
        status, text, objects = soap_browse(pending.pop())
        if status != 200:
            fail('Browse answered %d: %s' % (status, text[:200]))
        for number, container in objects:
            if number not in seen:
                seen.add(number)
                if container:
                    pending.append(number)
    return seen


def kill(server):
    server.kill()
    server.wait()


def kill_after_first_listings(browse_folder, how, most=None):
    """Every folder not listed before, from the top down, is listed by
    browse_folder ((status, objects)) and the program killed as soon as the
    reply is read: started again, each ID the reply gave answers. (IDs given,
    kills)."""
    global server
    folders, given, kills = ['0'], set(), 0
    while folders and (most is None or kills < most):
        folder = folders.pop()
        status, objects = browse_folder(folder)
        kill(server)
        kills += 1
        if status != 200:
            fail('Browse of %s answered %d (%s)' % (folder, status, how))
        server = start_server(server_binary, home, install)
        for number, container in objects:
            if not answered(number):
                fail('%s, given %s just before a kill, is not answered after the start (kill %d)' %
                     (number, how, kills))
            if number not in given:
                given.add(number)
                if container:
                    folders.append(number)
    return given, kills


def log_lines():
    if not os.path.exists(log_path):
        return 0
    with open(log_path, encoding='utf-8', errors='replace') as log:
        return log.read().count(LOG_LINE)


server = start_server(server_binary, home, install)
try:
    add_music(music)
    # Two clients on each folder never listed, killed at the second reply;
    # the file emptied between rounds, so the next lists every folder anew.
    shared, rounds = 0, 0
    while shared < 30:
        rounds += 1
        shared += kill_after_first_listings(browse_twice, 'by the second of two replies', 30 - shared)[1]
        stop_server(server)
        os.remove(path)
        server = start_server(server_binary, home, install)

    # Killed right after each folder's first listing: what it gave is kept.
    given, kills = kill_after_first_listings(lambda folder: soap_browse(folder)[0::2], 'by a reply')

    # The file unwritable three ways; the tree known so far is forgotten
    # (the file emptied), so the walks give every ID anew.
    small = os.path.join(home, 'small')
    os.mkdir(small)
    run('mount', '-t', 'tmpfs', '-o', 'size=16k', 'tmpfs', small)
    filler = os.path.join(small, 'filler')
    cases = {'a folder': None, 'read-only': None, 'on a full file system': None}
    for case in cases:
        stop_server(server)
        server = None
        os.remove(path)
        if case == 'a folder':
            os.mkdir(path)
        elif case == 'read-only':
            open(path, 'w').close()
            run('mount', '--bind', path, path)
            run('mount', '-o', 'remount,bind,ro', path)
        else:
            placed = os.path.join(small, 'upnpids.txt')
            open(placed, 'w').close()
            # Filled to the last block: an append has no room.
            fill = os.open(filler, os.O_WRONLY | os.O_CREAT, 0o600)
            try:
                while True:
                    os.write(fill, b'x' * 512)
            except OSError:
                pass
            os.close(fill)
            open(path, 'w').close()
            run('mount', '--bind', placed, path)
        before = log_lines()
        server = start_server(server_binary, home, install)
        ids = set()
        for client in range(8):
            ids |= walk_all()
        said = log_lines() - before
        if said != 1:
            fail('with the file %s the log said it %d times' % (case, said))
        # Writable again: the IDs given meanwhile are kept by a later reply.
        if case == 'a folder':
            os.rmdir(path)
        else:
            run('umount', path)
            if case == 'on a full file system':
                os.remove(filler)
        for attempt in range(1200):
            soap_browse('0')
            if os.path.isfile(path):
                with open(path) as kept:
                    if ids <= {line.split(' ')[0] for line in kept}:
                        break
            time.sleep(0.05)
        else:
            fail('with the file %s, the IDs given were not kept once it was writable' % case)
        kill(server)
        server = start_server(server_binary, home, install)
        for number in sorted(ids):
            if not answered(number):
                fail('with the file %s, %s is not answered after a kill and a start' % (case, number))
        cases[case] = len(ids)
    run('umount', small)
    print('OK %d IDs kept across %d kills right after a reply; %d kills at the second of two replies (%d rounds); '
          'unwritable file: %s' % (len(given), kills, shared, rounds, cases))
finally:
    if server is not None:
        stop_server(server)
