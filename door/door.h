/*
 * door.h - the door library: the client side of the Vantor BBS.
 *
 * A door attaches the BBS's System V shared-memory segment and semaphore
 * set, takes message blocks (MDBs) and text buffers from pools inside the
 * segment, queues them for the BBS or for other doors, and reads the BBS's
 * per-line records in place.  This is the library's only public header.
 */
#ifndef DOOR_H
#define DOOR_H

#include <cstddef>
#include <cstdint>
#include <ctime>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the shared segment is little-endian: build on a little-endian host");

/* The segment and the semaphore set. */
constexpr int SHM_KEY = 6486;
constexpr int SHM_SIZE = 158048;
constexpr uint32_t SHM_BASE = 0x80000000u;
constexpr int SEM_KEY = 6487;
constexpr int SEM_COUNT = 4;

/* Slots in every per-line table, queues, and the request queue. */
constexpr int MAX_LINES = 64;
constexpr int NUM_QUEUES = 129;
constexpr int BBS_QUEUE = 128;

/* Semaphore numbers. */
constexpr int SEM_ACTIVE = 0; /* 0 while the BBS runs */
constexpr int SEM_LOCK = 1;   /* the queues, and the BBS-wide hog lock */
constexpr int SEM_MDB = 2;    /* the MDB free list */
constexpr int SEM_BUF = 3;    /* the buffer free list */

/* Pools. */
constexpr int NUM_MDBS = 512;
constexpr int NUM_BUFS = 512;
constexpr int BUF_DATA = 64;

/* Output blocks and staging. */
constexpr int MAX_BLOCK = 510;
constexpr int STAGEBUF_SIZE = 768;
constexpr int WRKBUF_SIZE = 2048;
constexpr int PAGE_FLAG_CODE = 10000; /* added to a length code: the block ends a page */

/* The TCB state the BBS keeps while a door runs on a line. */
constexpr int STATE_DOOR = 6;

/* MDB command codes. */
constexpr int CMD_TEXT = 201;          /* text for a line */
constexpr int CMD_TYPED_LINE = 202;    /* a line typed by the caller */
constexpr int CMD_LOGOFF = 205;        /* log a line off */
constexpr int CMD_TEXT_MODE = 207;     /* put a line into text mode */
constexpr int CMD_BINARY_MODE = 208;   /* put a line into binary mode */
constexpr int CMD_REPORT_DRAINED = 210; /* report when a line's output has drained */
constexpr int CMD_CLEAR_INPUT = 213;   /* clear a line's pending input */
constexpr int CMD_LOG = 218;           /* a line for the BBS log */
constexpr int CMD_SAVE_ACCT = 222;     /* save the sender's account */
constexpr int CMD_SENDMSG = 229;       /* send a message */
constexpr int CMD_PID_MONITOR = 238;   /* pid monitoring on (value = pid) or off (0) */
constexpr int CMD_WAKEUP = 239;        /* send SIGUSR1 to the pid in extra */
constexpr int CMD_ECHO_ON = 240;
constexpr int CMD_ECHO_OFF = 241;
constexpr int CMD_ECHO_MASKED = 242;   /* the BBS's second echo mode */
constexpr int CMD_END_TASK = 243;      /* the door's task on the line is over */
constexpr int CMD_DRAINED = 244;       /* the line's output has drained */

/*
 * acct_record: the account of the caller on a line.
 *
 *   OFFSET  SIZE  DESCRIPTION
 *        0   236  username, NUL-terminated unless it fills the field
 *      236     1  linefeed: 'y' when a line feed follows every carriage return
 *      584     4  width: screen width in columns
 *     1228        (size)
 * Every other byte belongs to the BBS.
 */
constexpr int USERNAME_SIZE = 236;
struct acct_record {
    char username[USERNAME_SIZE];
    char linefeed;
    char bbs_1[347];
    int32_t width;
    char bbs_2[640];
};
static_assert(offsetof(acct_record, username) == 0);
static_assert(offsetof(acct_record, linefeed) == 236);
static_assert(offsetof(acct_record, width) == 584);
static_assert(sizeof(acct_record) == 1228);

/*
 * TCB: a line's task control block.
 *
 *   OFFSET  SIZE  DESCRIPTION
 *        0    10  name: task name, up to 9 characters and a NUL
 *       28     4  state: 0 = nobody on the line, 6 = a door runs
 *       56     4  ansi: nonzero when the terminal takes ANSI sequences
 *       64     4  inq: the line's input queue
 *       68     4  outq: the line's output queue as the BBS records it
 *       72     4  pid: the door process running on the line
 *      128     4  pagelen: lines per screen page, 0 = no paging
 *      200        (size)
 */
constexpr int TCB_NAME_SIZE = 10;
struct TCB {
    char name[TCB_NAME_SIZE];
    char bbs_0[18];
    int32_t state;
    char bbs_1[24];
    int32_t ansi;
    char bbs_2[4];
    int32_t inq;
    int32_t outq;
    int32_t pid;
    char bbs_3[52];
    int32_t pagelen;
    char bbs_4[68];
};
static_assert(offsetof(TCB, name) == 0);
static_assert(offsetof(TCB, state) == 28);
static_assert(offsetof(TCB, ansi) == 56);
static_assert(offsetof(TCB, inq) == 64);
static_assert(offsetof(TCB, outq) == 68);
static_assert(offsetof(TCB, pid) == 72);
static_assert(offsetof(TCB, pagelen) == 128);
static_assert(sizeof(TCB) == 200);

/*
 * bbs_cfg: the BBS configuration block.
 *
 *   OFFSET  SIZE  DESCRIPTION
 *       74   540  workdir: parent of the per-line work areas, ends in '/'
 *      614   518  bbsdir: the BBS's main directory, ends in '/'
 *     1132        (size)
 * Each directory is NUL-terminated unless it fills its field.
 */
constexpr int WORKDIR_SIZE = 540;
constexpr int BBSDIR_SIZE = 518;
struct bbs_cfg {
    char bbs_0[74];
    char workdir[WORKDIR_SIZE];
    char bbsdir[BBSDIR_SIZE];
};

/* The room, NUL included, for a directory that every path the library builds
 * from it fits: the work areas' and the message files' paths have 100 bytes.
 * Our host refuses longer ones; another BBS may write them, and the library
 * then refuses the paths that do not fit. */
constexpr int CFG_DIR_SIZE = 80;
static_assert(offsetof(bbs_cfg, workdir) == 74);
static_assert(offsetof(bbs_cfg, bbsdir) == 614);
static_assert(sizeof(bbs_cfg) == 1132);

/*
 * term_entry: a line's slot in the terminal table.
 *
 *   OFFSET  SIZE  DESCRIPTION
 *        0     4  active: nonzero when the slot is in use
 *        4    68  tty: device path of the line's terminal
 *       72     6  three int16 words of the BBS, zeroed at formatting
 *       88        (size)
 */
constexpr int TTY_SIZE = 68;
struct term_entry {
    int32_t active;
    char tty[TTY_SIZE];
    int16_t bbs_w72;
    int16_t bbs_w74;
    int16_t bbs_w76;
    char bbs_0[10];
};
static_assert(offsetof(term_entry, active) == 0);
static_assert(offsetof(term_entry, tty) == 4);
static_assert(offsetof(term_entry, bbs_w72) == 72);
static_assert(offsetof(term_entry, bbs_w74) == 74);
static_assert(offsetof(term_entry, bbs_w76) == 76);
static_assert(sizeof(term_entry) == 88);

/*
 * buf_block: 64 bytes of a message's text.
 *
 *   OFFSET  SIZE  DESCRIPTION
 *        0     4  next: link to the next buffer of the chain or free list
 *        4     4  len: bytes of data in use, 1 to 64
 *        8    64  data, no terminating NUL
 *       72        (size)
 */
struct buf_block {
    uint32_t next;
    int32_t len;
    char data[BUF_DATA];
};
static_assert(offsetof(buf_block, next) == 0);
static_assert(offsetof(buf_block, len) == 4);
static_assert(offsetof(buf_block, data) == 8);
static_assert(sizeof(buf_block) == 72);

/*
 * MDB: a message data block.
 *
 *   OFFSET  SIZE  DESCRIPTION
 *        0     2  command code
 *        2     2  line the message concerns
 *        4     2  value: first argument
 *        6     2  extra: second argument (page-end flag on 201)
 *        8     4  buffers: link to the first buf_block of the text
 *       12     4  link: next MDB on the same queue or free list
 *       16        (size)
 */
struct MDB {
    int16_t command;
    int16_t line;
    int16_t value;
    int16_t extra;
    uint32_t buffers;
    uint32_t link;
};
static_assert(offsetof(MDB, command) == 0);
static_assert(offsetof(MDB, line) == 2);
static_assert(offsetof(MDB, value) == 4);
static_assert(offsetof(MDB, extra) == 6);
static_assert(offsetof(MDB, buffers) == 8);
static_assert(offsetof(MDB, link) == 12);
static_assert(sizeof(MDB) == 16);

/*
 * bbs_segment: the whole shared segment.
 *
 *   OFFSET   SIZE  DESCRIPTION
 *        0  78592  acnt: 64 account records
 *    78592  12800  user: 64 TCBs
 *    91392   1132  cfg: the configuration block
 *    92524   5632  term: 64 terminal entries
 *    98156    252  (BBS)
 *    98408      4  int32 of the BBS, zeroed at formatting
 *    98412      4  numlines: lines the BBS runs
 *    98416  14000  (BBS)
 *   112416      4  int32 of the BBS, zeroed at formatting
 *   112420  36864  bufs: the buffer pool
 *   149284      4  free_bufs: head of the buffer free list
 *   149288      4  nfree_bufs
 *   149292   8192  mdbs: the MDB pool
 *   157484      4  free_mdbs: head of the MDB free list
 *   157488      4  nfree_mdbs
 *   157492    516  queues: 129 queue heads
 *   158008     20  (unused)
 *   158028     20  version: the BBS version text
 *   158048         (size)
 */
constexpr int VERSION_SIZE = 20;
struct bbs_segment {
    acct_record acnt[MAX_LINES];
    TCB user[MAX_LINES];
    bbs_cfg cfg;
    term_entry term[MAX_LINES];
    char bbs_0[252];
    int32_t bbs_word0;
    int32_t numlines;
    char bbs_1[14000];
    int32_t bbs_word1;
    buf_block bufs[NUM_BUFS];
    uint32_t free_bufs;
    int32_t nfree_bufs;
    MDB mdbs[NUM_MDBS];
    uint32_t free_mdbs;
    int32_t nfree_mdbs;
    uint32_t queues[NUM_QUEUES];
    char unused[20];
    char version[VERSION_SIZE];
};
static_assert(offsetof(bbs_segment, acnt) == 0);
static_assert(offsetof(bbs_segment, user) == 78592);
static_assert(offsetof(bbs_segment, cfg) == 91392);
static_assert(offsetof(bbs_segment, term) == 92524);
static_assert(offsetof(bbs_segment, bbs_word0) == 98408);
static_assert(offsetof(bbs_segment, numlines) == 98412);
static_assert(offsetof(bbs_segment, bbs_word1) == 112416);
static_assert(offsetof(bbs_segment, bufs) == 112420);
static_assert(offsetof(bbs_segment, free_bufs) == 149284);
static_assert(offsetof(bbs_segment, nfree_bufs) == 149288);
static_assert(offsetof(bbs_segment, mdbs) == 149292);
static_assert(offsetof(bbs_segment, free_mdbs) == 157484);
static_assert(offsetof(bbs_segment, nfree_mdbs) == 157488);
static_assert(offsetof(bbs_segment, queues) == 157492);
static_assert(offsetof(bbs_segment, version) == 158028);
static_assert(sizeof(bbs_segment) == SHM_SIZE);

/* Library globals, set by init or util_init. */
extern char *shm;
extern int semid, who, numlines, inq, outq;
extern TCB *user, *myuser;
extern acct_record *acnt, *myacct;
extern bbs_cfg *cfg;
extern char stagebuf[STAGEBUF_SIZE], wrkbuf[WRKBUF_SIZE];

/* The attached segment as its record. */
inline bbs_segment *segment() { return reinterpret_cast<bbs_segment *>(shm); }

/* Links are SHM_BASE + offset in the segment, whatever address this process
 * attached it at; 0 is no link. */
inline uint32_t to_link(const void *p)
{
    if (p == nullptr)
        return 0;
    return SHM_BASE + static_cast<uint32_t>(static_cast<const char *>(p) - shm);
}
template <typename T> inline T *from_link(uint32_t link)
{
    if (link == 0)
        return nullptr;
    return reinterpret_cast<T *>(shm + (link - SHM_BASE));
}

/* Start-up (doorutil.cpp). */
int is_active();
int check_active();
[[noreturn]] void not_installed(const char *reason);
void common_startup();
int init();
int util_init();
[[noreturn]] void end_task();

/* Semaphores and locks (semutils.cpp). */
int sem_create(int key, int count);
int sem_open(int key, int count);
void sem_setval(int id, int num, int value);
int sem_getval(int id, int num);
int sem_getpid(int id, int num);
int sem_getncnt(int id, int num);
int sem_getzcnt(int id, int num);
int sem_waitfor0(int id, int num);
int lock_wait(int id, int num);
int lock_rel(int id, int num);
int hog();
int nohog();
void relinq();
void delay(int seconds);

/* Pools and queues (abuf.cpp). */
buf_block *a_buf();
void d_buf(buf_block *b);
MDB *a_mdb();
void d_mdb(MDB *m);
int copy_to_buffers(const char *src, int count, MDB *m);
int copy_from_buffers(char *dst, int room, MDB *m);
int queue_mdb(int q, MDB *m);
MDB *dequeue_mdb(int q);
int message_out(int q, MDB *m);
void release_buffers(buf_block *first);
void release_mdb(MDB *m);
int send_bbslog(const char *text);
MDB *recvmsg(int q);
MDB *waitformsg(int q);
void clean_queue(int q);
void empty_queue(int q);
char *shm_init();
char *attach_segment(int shmid);
void sem_init();
void clear_shared_mem();
void show_shared_mem();

/* Line output (output.cpp, wrap.cpp). */
void transmit(int line, const char *text);
int btuxct(int line, const char *bytes, int lencode);
int wrap(const char *src, char *dst, int width, const char **next, int keep, int lf, int limit, int parse);
void send(const char *text);
void sendtoline(int line, const char *text);
void qputs(const char *text);
int qprintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int qnprintf(int line, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void broadcast(const char *text, const int *lines);
void setpagelen(int len);
void setnpagelen(int line, int len);
void clear_output_buffer(int line);
MDB *waitforempty(int line);

/* Line input (input.cpp). */
int qgets(char *buf, int size);
int tqgets(char *buf, int size, int seconds);
int tnqgets(char *buf, int size, int seconds, int queue);

/* Process control (process.cpp, semutils.cpp). */
void suspend();
void wakeup(int pid);
int make_daemon();
int is_pid_active(int pid);
int load_a_door(const char *cmdline);
int bbs_start_a_door(const char *cmdline);
void wait_for_door();
void pid_monitor(int line);
void pid_monitor_off(int line);
void __user_signal_handler(int sig);
void __child_signal_handler(int sig);
void __alarm_signal_handler(int sig);

/* Requests to the BBS (requests.cpp). */
void bbs_logoff(int line);
void settextmode(int line);
void setbinarymode(int line);
void clear_input_buffer(int line);
void setecho(int mode);
void send_lprintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void bbs_sendmsg(int line, int value);
void bbs_save_acct();
int sendtoq(const char *text, int queue);
int getversion(char *out);

/* Line and user lookup (lookup.cpp). */
int finduser(char *text, char **rest);
int check_tcb_names(const char *name);
void set_tcb_name(const char *name);
int strlwr(char *s);
int strupr(char *s);
time_t strtotim(const char *text);

/* Node work areas (workarea.cpp). */
int create_work_area();
int remove_work_area();
int clear_work_area();
int change_to_work_area();

/* Message files (msgutl.cpp). */
void getmsg(unsigned form, unsigned n, char *out);
void opnmsg();
void opnmsg_file(int form, const char *path);
void close_msg_file();
[[noreturn]] void catastro(const char *text);

#endif
