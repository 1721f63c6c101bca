"""One Store shared by threads, as the C functions allow."""

import threading
from typing import List

from quelthavenvorn import Store

THREADS = 8
ROUND_TRIPS = 200


def test_eight_threads_encrypt_and_decrypt_at_once(store: Store) -> None:
    start = threading.Barrier(THREADS)
    faults: List[str] = []
    lines: List[List[str]] = [[] for _ in range(THREADS)]

    def work(index: int) -> None:
        start.wait()
        try:
            for turn in range(ROUND_TRIPS):
                text = f"thread {index} text {turn} " + "ü" * (turn % 50)
                line = store.encrypt(text)
                lines[index].append(line)
                back = store.decrypt(line)
                if back != text:
                    faults.append(f"{index}/{turn}: {back!r}")
        except Exception as error:  # noqa: BLE001 - any failure of a thread is the test's
            faults.append(f"{index}: {error!r}")

    threads = [threading.Thread(target=work, args=(index,)) for index in range(THREADS)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert faults == []
    every = [line for per_thread in lines for line in per_thread]
    assert len(set(every)) == THREADS * ROUND_TRIPS


def test_threads_at_work_stop_on_the_closed_store_s_refusal(store: Store) -> None:
    running = threading.Event()
    results: List[str] = []

    def work() -> None:
        running.set()
        try:
            while True:
                store.decrypt(store.encrypt("until closed"))
        except Exception as error:  # noqa: BLE001
            results.append(f"{type(error).__name__}: {str(error).split(':')[0]}")

    threads = [threading.Thread(target=work) for _ in range(4)]
    for thread in threads:
        thread.start()
    running.wait()
    store.close()
    for thread in threads:
        thread.join()
    # Each thread stops on the closed Store's refusal, none on a fault of a call that close() overtook.
    assert results == ["NotInitialisedError: the Store is closed"] * 4
