# gdb commands for the firmware on the host platform: the RTOS's tasks as a debugger on the chip
# shows them.
#
#   tovi tasks        every task: number, name, state, priority, what it waits on, its stack use
#   tovi task NAME    shows the task NAME (or its number) as if it ran: its frames, locals, `bt`
#   tovi task         back to where the program stopped
#
# In the default build the tasks are contexts on one host thread (sim/kernel/README.md): a task
# that does not run is only its saved stack pointer, with its callee-saved registers and resume
# address pushed there. `tovi task NAME` loads those into the registers of that thread, saving the
# thread's own, and `tovi task` puts them back; so does every command that lets the program run
# again (continue, step, next, finish, detach, kill, quit...), so it never runs on a borrowed
# context. In the host-thread build (sanitizers, TOVI_SIM_TASK_THREADS) every task is a host thread
# of its own, named after the task, and `tovi task NAME` selects that thread.
#
# Loaded by gdb from the build folder (firmware-gdb.py beside the program; tools/debug-firmware
# allows it), or by hand: `source tools/gdb/tovi.py`.
import gdb

# ---- reading the kernel's records -----------------------------------------------------------

_STATES = {0: "ready", 1: "blocked", 2: "suspended"}
_QUEUE_KINDS = {0: "queue", 1: "mutex", 2: "semaphore", 3: "semaphore", 4: "mutex"}
_NOTIFY_WAITING = 1


def _ptr_size():
    return gdb.lookup_type("void").pointer().sizeof


def _is_64():
    return _ptr_size() == 8


def _read_word(addr):
    t = gdb.lookup_type("unsigned long").pointer()
    return int(gdb.Value(addr).cast(t).dereference())


def _has_field(value, name):
    try:
        return any(f.name == name for f in value.type.strip_typedefs().fields())
    except TypeError:
        return False


def _global(name):
    return gdb.parse_and_eval(name)


def _vector(v):
    start = v["_M_impl"]["_M_start"]
    finish = v["_M_impl"]["_M_finish"]
    return [start[i] for i in range(int(finish - start))]


def _unordered_map(m):
    """(key, value) of a std::unordered_map<const void*, T*>, read from its nodes."""
    value_type = m.type.strip_typedefs().template_argument(1)
    voidp = gdb.lookup_type("void").pointer()
    ps = _ptr_size()
    node = m["_M_h"]["_M_before_begin"]["_M_nxt"]
    out = []
    while int(node) != 0:
        at = int(node)
        key = gdb.Value(at + ps).cast(voidp.pointer()).dereference()
        val = gdb.Value(at + 2 * ps).cast(value_type.pointer()).dereference()
        out.append((int(key), val))
        node = node["_M_nxt"]
    return out


def _registry(function):
    """The handle map a kernel source keeps in `static ... m` inside `function`."""
    try:
        m = gdb.parse_and_eval("'kern::(anonymous namespace)::%s'::m" % function)
    except gdb.error:
        return []
    if int(m) == 0:
        return []
    return _unordered_map(m.dereference())


def _symbol_of(addr):
    """The name of the static object at `addr` (a queue's or event group's buffer), if any."""
    try:
        text = gdb.execute("info symbol 0x%x" % addr, to_string=True).strip()
    except gdb.error:
        return ""
    if text.startswith("No symbol"):
        return ""
    name = text.split(" in section ")[0]
    return name.replace(" + ", "+")


def _object(kind, handle):
    # A static object's own name, not a place inside another one (the heap's area).
    name = _symbol_of(handle)
    if "+" in name:
        name = ""
    return "%s 0x%x%s" % (kind, handle, " (%s)" % name if name else "")


def _tick_of(task):
    """The tick a delayed task wakes at: the key of its node in g_delayed."""
    node = int(task["delayed_it"]["_M_node"])
    # An _Rb_tree_node is the colour and three links, then the pair (key first).
    return _read_u64(node + 4 * _ptr_size())


def _read_u64(addr):
    t = gdb.lookup_type("unsigned long long").pointer()
    return int(gdb.Value(addr).cast(t).dereference())


class Kernel:
    """One look at the kernel's state, taken when a command starts."""

    def __init__(self):
        self.tasks = [t for t in _vector(_global("kern::g_all"))]
        self.current = int(_global("kern::g_current"))
        self.started = bool(_global("kern::g_started"))
        self.tick = int(_global("kern::g_tick"))
        self.by_address = {int(t): t.dereference() for t in self.tasks}
        self._waits = None

    def name(self, task):
        return task["block"]["name"].string() if int(task["block"]) else "?"

    def find(self, word):
        for t in self.tasks:
            task = t.dereference()
            if self.name(task) == word or str(int(task["number"])) == word:
                return task
        return None

    def state(self, task):
        if int(task.address) == self.current and self.started:
            return "running"
        return _STATES.get(int(task["state"]), "?")

    def _wait_lists(self):
        """Every wait list of the kernel: its address -> (kind, handle, what it waits for, record)."""
        if self._waits is not None:
            return self._waits
        self._waits = {}
        for handle, q in _registry("queues"):
            kind = _QUEUE_KINDS.get(int(q["type"]), "queue")
            send, receive = {"mutex": ("give", "take"), "semaphore": ("give", "take")}.get(
                kind, ("send", "receive"))
            self._waits[int(q["senders"].address)] = (kind, handle, send, q)
            self._waits[int(q["receivers"].address)] = (kind, handle, receive, q)
        for handle, g in _registry("groups"):
            self._waits[int(g["waiters"].address)] = ("event group", handle, "bits", g)
        return self._waits

    def waits_on(self, task):
        state = int(task["state"])
        if self.state(task) != "blocked":
            return "suspended" if state == 2 else ""
        what = self._blocked_on(task)
        if bool(task["in_delayed"]):
            return "%s, until tick %d" % (what, _tick_of(task))
        return what + ", no timeout" if what != "delay" else "delay, no timeout"

    def _blocked_on(self, task):
        wl = int(task["wait_list"])
        if wl:
            kind, handle, why, record = self._wait_lists().get(wl, ("wait list", wl, "", None))
            text = _object(kind, handle)
            if kind == "mutex" and record is not None and int(record["holder"]):
                holder = self.by_address.get(int(record["holder"]))
                text += " held by %s" % (self.name(holder) if holder is not None else "a deleted task")
            elif kind == "event group":
                text += " bits 0x%x (%s)" % (int(task["eg_want"]), "all" if bool(task["eg_all"]) else "any")
            elif why:
                text += " (%s)" % why
            return text
        if int(task["stream_wait"]):
            sb = int(task["stream_wait"])
            handle = next((h for h, s in _registry("buffers") if int(s.address) == sb), sb)
            side = "receive" if int(task["stream_wait"]["waiting_rx"]) == int(task.address) else "send"
            return "%s (%s)" % (_object("stream buffer", handle), side)
        states = task["nstate"]
        lo, hi = states.type.range()
        for i in range(lo, hi + 1):
            if int(states[i]) == _NOTIFY_WAITING:
                return "notification %d" % i if i else "notification"
        return "delay"


# ---- stacks and saved contexts --------------------------------------------------------------


class Layout:
    """Where a parked task's registers are, and its host stack's figures."""

    # The registers a context switch saves, in the order it pushes them (lowest address first),
    # then the resume address.
    PUSHED_64 = ["r15", "r14", "r13", "r12", "rbx", "rbp"]
    PUSHED_32 = ["edi", "esi", "ebx", "ebp"]

    def __init__(self, task):
        self.task = task

    def threads(self):
        return _has_field(self.task["host"], "has_host_thread")

    def saved(self):
        """The registers a parked context resumes with: {name: value}, or None while it runs."""
        sp = int(self.task["host"]["sp"])
        if sp == 0:
            return None
        pushed = self.PUSHED_64 if _is_64() else self.PUSHED_32
        ps = _ptr_size()
        regs = {name: _read_word(sp + i * ps) for i, name in enumerate(pushed)}
        regs["rip" if _is_64() else "eip"] = _read_word(sp + len(pushed) * ps)
        regs["rsp" if _is_64() else "esp"] = sp + (len(pushed) + 1) * ps
        return regs

    def stack(self, sp_now):
        """(given, limit, used now, used at most): bytes, None where unknown."""
        given = int(self.task["stack_words"]) * 4
        hs = self.task["host_stack"]
        # The stack is mapped zeroed, so the deepest non-zero word is the deepest the task went
        # below the frames it was entered with (task_stacks.cpp reads it so); below `limit` lies
        # the guard.
        entry, limit, budget = int(hs["entry_sp"]), int(hs["limit"]), int(hs["budget"])
        if not int(hs["map"]) or entry == 0:
            return given, budget, 0, 0
        now = entry - sp_now if sp_now and limit <= sp_now <= entry else None
        peak = max(0, entry - _deepest_written(limit, int(hs["deepest"]) or entry))
        return given, budget, now, max(peak, now or 0)


def _deepest_written(low, high):
    """The first word in [low, high) that is not zero, read up from low (high when all are)."""
    if high <= low:
        return high
    ps = _ptr_size()
    mem = gdb.selected_inferior().read_memory(low, high - low).tobytes()
    zeros = len(mem) - len(mem.lstrip(b"\0"))
    return low + zeros // ps * ps


def _cpu_thread():
    """The host thread that holds the simulated CPU (the scheduler's, in the default build)."""
    try:
        want = int(_global("sim::g_cpu_thread"))
    except gdb.error:
        want = None
    threads = gdb.selected_inferior().threads()
    for th in threads:
        if want is not None and _thread_handle(th) == want:
            return th
    return min(threads, key=lambda th: th.num) if threads else None


def _thread_handle(th):
    try:
        return int.from_bytes(th.handle(), "little")
    except (gdb.error, AttributeError, TypeError):
        return None


def _thread_of(task):
    host = task["host"]
    if not bool(host["has_host_thread"]):
        return None
    want = int(host["thread"])
    for th in gdb.selected_inferior().threads():
        if _thread_handle(th) == want:
            return th
    return None


def _sp_of_thread(th):
    keep = gdb.selected_thread()
    keep_frame = gdb.selected_frame() if keep else None
    try:
        th.switch()
        return int(gdb.newest_frame().read_register("sp"))
    finally:
        if keep is not None:
            keep.switch()
            try:
                keep_frame.select()
            except gdb.error:
                pass


# ---- switching to a task and back -----------------------------------------------------------


class Switch:
    """The registers of the CPU thread while it shows another task's context."""

    thread = None  # the host thread whose registers were replaced
    registers = None  # its own registers, to put back
    shown = None  # the task's name

    @classmethod
    def active(cls):
        return cls.registers is not None

    @classmethod
    def load(cls, thread, regs, name):
        thread.switch()
        gdb.newest_frame().select()
        if cls.registers is None:
            frame = gdb.newest_frame()
            cls.thread = thread
            cls.registers = {r: int(frame.read_register(r)) for r in regs}
        for r, v in regs.items():
            gdb.execute("set $%s = %d" % (r, v), to_string=True)
        gdb.newest_frame().select()
        cls.shown = name

    @classmethod
    def restore(cls):
        if cls.registers is None:
            return False
        keep = gdb.selected_thread()
        cls.thread.switch()
        gdb.newest_frame().select()
        for r, v in cls.registers.items():
            gdb.execute("set $%s = %d" % (r, v), to_string=True)
        gdb.newest_frame().select()
        cls.registers = None
        cls.shown = None
        if keep is not None and keep.is_valid() and keep != cls.thread:
            keep.switch()
        cls.thread = None
        return True

    @classmethod
    def forget(cls, *_):
        cls.registers = None
        cls.thread = None
        cls.shown = None


class ThreadSwitch:
    """Host-thread mode: the thread selected before `tovi task NAME`."""

    before = None


# ---- the commands ---------------------------------------------------------------------------


class ToviPrefix(gdb.Command):
    """The firmware's tasks: `tovi tasks`, `tovi task NAME`, `tovi task`."""

    def __init__(self):
        super().__init__("tovi", gdb.COMMAND_STACK, gdb.COMPLETE_NONE, True)


def _kernel():
    if not gdb.selected_inferior().pid:
        raise gdb.GdbError("tovi: the program is not running")
    try:
        return Kernel()
    except gdb.error as e:
        raise gdb.GdbError("tovi: cannot read the kernel's tasks (%s)" % e)


def _sp_now(k, task, cpu):
    """Where the task's stack pointer is now: the thread's, if it runs, else its saved one."""
    layout = Layout(task)
    if layout.threads():
        th = _thread_of(task)
        return _sp_of_thread(th) if th is not None else None
    saved = layout.saved()
    if saved is not None:
        return saved["rsp" if _is_64() else "esp"]
    if int(task.address) == k.current and cpu is not None:
        if Switch.active():
            return Switch.registers.get("rsp" if _is_64() else "esp")
        return _sp_of_thread(cpu)
    return None


def _bytes(n):
    return "-" if n is None else str(n)


class ToviTasks(gdb.Command):
    """List the firmware's tasks.

Usage: tovi tasks
One line a task, in creation order: its number, name, state (the running one marked "*"), priority
(the base priority after a "/" while it inherits another), the stack bytes it was given, the bytes
its code uses of its host stack now and at most, and the depth at which it overflows (the given
stack scaled to the host, with its allowance: sim/kernel/README.md), and what a blocked task waits
on (a queue, semaphore or mutex with its holder, an event group's bits, a stream buffer, a
notification or a delay, and the tick its timeout ends at). ">" marks the task `tovi task` shows."""

    def __init__(self):
        super().__init__("tovi tasks", gdb.COMMAND_STACK, gdb.COMPLETE_NONE)

    def invoke(self, arg, from_tty):
        k = _kernel()
        cpu = _cpu_thread()
        rows = []
        for t in k.tasks:
            task = t.dereference()
            prio = str(int(task["prio"]))
            if int(task["base_prio"]) != int(task["prio"]):
                prio += "/%d" % int(task["base_prio"])
            given, limit, now, peak = Layout(task).stack(_sp_now(k, task, cpu))
            mark = "*" if k.state(task) == "running" else " "
            if Switch.shown == k.name(task) or (ThreadSwitch.before is not None and
                                                _thread_of(task) == gdb.selected_thread()):
                mark = ">"
            rows.append((mark, str(int(task["number"])), k.name(task), k.state(task), prio, str(given),
                         _bytes(now), _bytes(peak), _bytes(limit), k.waits_on(task)))
        head = (" ", "Num", "Name", "State", "Prio", "Stack", "Now", "Max", "Limit", "Waits on")
        widths = [max(len(r[i]) for r in rows + [head]) for i in range(len(head))]
        for r in [head] + rows:
            line = " ".join(r[i].ljust(widths[i]) if i in (2, 3, 4) or i == 0 else
                            r[i].rjust(widths[i]) for i in range(len(head) - 1))
            gdb.write((line + "  " + r[-1]).rstrip() + "\n")
        gdb.write("tick %d; Stack: bytes given; Now, Max, Limit: bytes of the host stack in use now,"
                  " at most, and where it overflows%s\n"
                  % (k.tick, "" if not Switch.active() else "; showing task %s (tovi task: back)" % Switch.shown))


class ToviTask(gdb.Command):
    """Show one task as if it ran, or go back.

Usage: tovi task NAME|NUMBER
       tovi task
The first form makes the task's saved context the current frame, so `bt`, `frame N`, `info locals`
show where it waits; the second goes back to where the program stopped. Running the program again
goes back first by itself."""

    def __init__(self):
        super().__init__("tovi task", gdb.COMMAND_STACK, gdb.COMPLETE_NONE)

    def complete(self, text, word):
        try:
            k = Kernel()
        except gdb.error:
            return []
        return [k.name(t.dereference()) for t in k.tasks if k.name(t.dereference()).startswith(text)]

    def invoke(self, arg, from_tty):
        word = arg.strip()
        if not word:
            self._back(from_tty)
            return
        k = _kernel()
        task = k.find(word)
        if task is None:
            names = ", ".join(k.name(t.dereference()) for t in k.tasks)
            raise gdb.GdbError("tovi: no task %s (the tasks: %s)" % (word, names))
        name = k.name(task)
        layout = Layout(task)
        if layout.threads():
            th = _thread_of(task)
            if th is None:
                raise gdb.GdbError("tovi: task %s has no host thread yet" % name)
            if ThreadSwitch.before is None:
                ThreadSwitch.before = gdb.selected_thread()
            th.switch()
        else:
            cpu = _cpu_thread()
            saved = layout.saved()
            if saved is None:
                # It runs (or is the one being shown): its registers are the CPU thread's own.
                Switch.restore()
                cpu.switch()
            else:
                Switch.load(cpu, saved, name)
        gdb.write("[task %s, %s]\n" % (name, k.state(task)))
        gdb.execute("frame", from_tty)

    def _back(self, from_tty):
        if Switch.restore():
            gdb.write("[back where the program stopped]\n")
            gdb.execute("frame", from_tty)
        elif ThreadSwitch.before is not None:
            th, ThreadSwitch.before = ThreadSwitch.before, None
            if th.is_valid():
                th.switch()
            gdb.write("[back where the program stopped]\n")
            gdb.execute("frame", from_tty)
        else:
            gdb.write("tovi: no task is shown\n")


class ToviRestore(gdb.Command):
    """Put back the registers `tovi task NAME` replaced (run before the program runs again)."""

    def __init__(self):
        super().__init__("tovi restore", gdb.COMMAND_STACK, gdb.COMPLETE_NONE)

    def invoke(self, arg, from_tty):
        Switch.restore()
        ThreadSwitch.before = None


# Every command that lets the program run, or leaves it, first puts the registers back.
_RESUMING = ["continue", "next", "step", "stepi", "nexti", "finish", "until", "advance", "jump",
             "signal", "queue-signal", "run", "start", "starti", "kill", "detach", "quit", "return",
             "reverse-continue", "reverse-step", "reverse-next", "reverse-finish", "call"]


def _install_hooks():
    import os
    import tempfile

    text = "".join("define hook-%s\ntovi restore\nend\n" % c for c in _RESUMING)
    fd, path = tempfile.mkstemp(prefix="tovi-hooks-", suffix=".gdb")
    try:
        with os.fdopen(fd, "w") as f:
            f.write(text)
        gdb.execute("source " + path, to_string=True)
    finally:
        os.unlink(path)


ToviPrefix()
ToviTasks()
ToviTask()
ToviRestore()
# Loaded twice (from the build folder and by hand), the hooks and the handler are there once, and
# serve the commands loaded last.
gdb._tovi_forget = Switch.forget
if not getattr(gdb, "_tovi_loaded", False):
    gdb._tovi_loaded = True
    _install_hooks()
    gdb.events.exited.connect(lambda event: gdb._tovi_forget())
