"""One Store shared by threads, as the C functions allow."""

import os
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


def test_a_child_made_by_fork_uses_and_closes_the_store_it_inherited(tmp_path) -> None:
    with Store.in_folder(tmp_path) as store:
        line = store.encrypt("from the parent")
        reading, writing = os.pipe()
        child = os.fork()
        if child == 0:
            os.close(reading)
            try:
                said = store.decrypt(line) + "|" + store.decrypt(store.encrypt("in the child"))
                store.close()
                with Store.in_folder(tmp_path) as again:
                    said += "|" + again.decrypt(line)
            except BaseException as error:  # noqa: BLE001 - reported to the parent
                said = repr(error)
            os.write(writing, said.encode())
            os._exit(0)
        os.close(writing)
        with os.fdopen(reading, "rb") as pipe:
            said = pipe.read().decode()
        os.waitpid(child, 0)
        assert said == "from the parent|in the child|from the parent"
        # The child's close was its own: the parent's Store is open still.
        assert store.decrypt(line) == "from the parent"


def test_close_waits_for_a_call_in_progress_before_it_releases_the_store(store: Store, monkeypatch) -> None:
    system = store._libraries.system
    encrypt = system.QueltClientVornEncrypt
    inside, go = threading.Event(), threading.Event()

    # The call holds still inside, until the test lets it on into the library.
    def held(text: bytes, output: object) -> int:
        inside.set()
        go.wait()
        return encrypt(text, output)

    monkeypatch.setattr(system, "QueltClientVornEncrypt", held)
    outcome: List[str] = []

    def call() -> None:
        try:
            outcome.append(store.encrypt("in progress"))
        except Exception as error:  # noqa: BLE001 - the call's failure is the test's
            outcome.append(repr(error))

    caller = threading.Thread(target=call)
    caller.start()
    assert inside.wait(30)
    closer = threading.Thread(target=store.close)
    closer.start()
    closer.join(0.5)
    # Without the wait, the store would be released by now and the call would find it gone.
    still_waiting = closer.is_alive()
    go.set()
    caller.join()
    closer.join()
    assert still_waiting, "close() released the store under a call in progress"
    assert len(outcome) == 1 and not outcome[0].startswith("NotInitialisedError"), outcome
    assert store.closed
