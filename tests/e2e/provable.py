"""An independent rebuild of a provable deal from its revealed seeds, as anyone checking a deal would write it."""

import hashlib
import hmac
import struct

SUITS, POINTS = 4, 13


def commitment(server_seed: bytes) -> str:
    return hashlib.sha256(server_seed).hexdigest()


def _numbers(server_seed: bytes, client_seed: str, room_id: str, deal: int):
    k = 0
    while True:
        message = f"{client_seed}:{room_id}:{deal}:{k}".encode()
        block = hmac.new(server_seed, message, hashlib.sha256).digest()
        for offset in range(0, len(block), 4):
            yield struct.unpack(">I", block[offset:offset + 4])[0]
        k += 1


def deck(server_seed: bytes, client_seed: str, room_id: str, deal: int):
    """The 52 cards as (color, point), the top first."""
    cards = [(i // POINTS, i % POINTS + 1) for i in range(SUITS * POINTS)]
    numbers = _numbers(server_seed, client_seed, room_id, deal)
    for i in range(len(cards) - 1, 0, -1):
        n = i + 1
        limit = 2**32 - (2**32 % n)
        x = next(numbers)
        while x >= limit:
            x = next(numbers)
        j = x % n
        cards[i], cards[j] = cards[j], cards[i]
    return cards
