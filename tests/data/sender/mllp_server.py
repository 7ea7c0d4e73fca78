# An MLLP server built on python3-hl7's hl7.mllp: answers every message with python3-hl7's own
# acknowledgement (MSA-2 the message's control ID). With a certificate and its key it speaks TLS
# through Python's ssl module, and with a CA as well it asks for a client certificate from it.
# Prints "ready PORT" once listening on 127.0.0.1.
#
#   mllp_server.py [CERTIFICATE KEY [CLIENT_CA]]
import asyncio
import ssl
import sys

from hl7.mllp import start_hl7_server


async def serve(reader, writer):
    try:
        while not writer.is_closing():
            message = await reader.readmessage()
            writer.writemessage(message.create_ack())
            await writer.drain()
    except (asyncio.IncompleteReadError, ConnectionError, ssl.SSLError):
        pass
    finally:
        writer.close()


async def main():
    context = None
    if len(sys.argv) >= 3:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.minimum_version = ssl.TLSVersion.TLSv1_2
        context.load_cert_chain(sys.argv[1], sys.argv[2])
        if len(sys.argv) >= 4:
            context.verify_mode = ssl.CERT_REQUIRED
            context.load_verify_locations(sys.argv[3])
    server = await start_hl7_server(serve, "127.0.0.1", 0, ssl=context)
    print("ready", server.sockets[0].getsockname()[1], flush=True)
    async with server:
        await server.serve_forever()


asyncio.run(main())
