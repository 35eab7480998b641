; The GIMP cases, run by a headless GIMP in one session. The test program
; defines `work` (its folder: the pictures in, the results out) and `session`
; ("filter", "stand-ins", "conformance", "mask", "headless" or "changed") before loading
; this file. Each case runs under catch and writes one line, "NAME ok" or
; "NAME failed", to results-SESSION.txt;
; the test program checks the pictures pixel by pixel.

(define results (open-output-file (string-append work "/results-" session ".txt")))
(define (report name ok)
  (display name results)
  (display (if ok " ok" " failed") results)
  (newline results))
(define (path name) (string-append work "/" name))
(define (open-picture name) (car (gimp-file-load RUN-NONINTERACTIVE (path name) name)))
(define (layer image) (car (gimp-image-get-active-drawable image)))
(define (save image name)
  (gimp-file-save RUN-NONINTERACTIVE image (layer image) (path name) name))
(define (colours fore back)
  (gimp-context-set-foreground fore)
  (gimp-context-set-background back))
(define fore '(30 60 90))
(define back '(200 150 100))

; A case passes when its body returns #t without an error.
(define (run-case name body) (report name (catch #f (body))))
; ... and a refusal when the call fails.
(define (refused-case name body) (report name (not (catch #f (begin (body) #t)))))

; Open INPUT, let PREPARE change the image, run PROCEDURE with MODE, save OUTPUT.
(define (filter-case name input output procedure mode prepare)
  (run-case name
    (lambda ()
      (let ((image (open-picture input)))
        (prepare image)
        (procedure mode image (layer image))
        (save image output)
        (gimp-image-delete image)
        #t))))
(define (as-is image) #t)

(define (precision-case name precision after)
  (filter-case name "rgba16.png" (string-append "out-" name ".tif") plug-in-matteforger RUN-NONINTERACTIVE
    (lambda (image)
      (gimp-image-convert-precision image precision)
      (save image (string-append "in-" name ".tif"))))
  ; back to perceptual floats for the check
  (run-case (string-append name "-back")
    (lambda ()
      (let ((image (open-picture (string-append "out-" name ".tif"))))
        (gimp-image-convert-precision image after)
        (save image (string-append "out-" name "-gamma.tif"))
        (gimp-image-delete image)
        #t))))

(define (filter-session)
  (colours fore back)
  (for-each
    (lambda (kind)
      (filter-case kind (string-append kind ".png") (string-append "out-" kind ".tif")
                   plug-in-matteforger RUN-NONINTERACTIVE as-is))
    '("rgba8" "rgb8" "graya8" "gray8" "rgba16" "rgb16" "graya16" "gray16"))
  (filter-case "interactive" "rgba8.png" "out-interactive.tif" plug-in-matteforger RUN-INTERACTIVE as-is)
  (filter-case "last-values" "rgba8.png" "out-last-values.tif" plug-in-matteforger RUN-WITH-LAST-VALS as-is)
  (gimp-context-set-default-colors)
  (filter-case "default-colours" "rgba8.png" "out-default-colours.tif" plug-in-matteforger RUN-NONINTERACTIVE as-is)
  (colours fore back)

  ; float gamma: through 16 bits and back, exactly as stated
  (filter-case "float" "rgba16.png" "out-float.tif" plug-in-matteforger RUN-NONINTERACTIVE
    (lambda (image)
      (gimp-image-convert-precision image PRECISION-FLOAT-GAMMA)
      (save image "in-float.tif")))
  ; linear precisions: GIMP converts to perceptual floats and back
  (precision-case "float-linear" PRECISION-FLOAT-LINEAR PRECISION-FLOAT-GAMMA)
  (precision-case "u16-linear" PRECISION-U16-LINEAR PRECISION-FLOAT-GAMMA)

  (filter-case "rectangle" "rgba8.png" "out-rectangle.tif" plug-in-matteforger RUN-NONINTERACTIVE
    (lambda (image) (gimp-image-select-rectangle image CHANNEL-OP-REPLACE 3 2 10 5)))
  (filter-case "rectangle16" "rgba16.png" "out-rectangle16.tif" plug-in-matteforger RUN-NONINTERACTIVE
    (lambda (image) (gimp-image-select-rectangle image CHANNEL-OP-REPLACE 3 2 10 5)))

  ; feathered: the selection's value at every pixel written beside the result
  (run-case "feathered"
    (lambda ()
      (let ((image (open-picture "rgba8.png"))
            (mask (open-output-file (path "mask-feathered.txt"))))
        (gimp-image-select-rectangle image CHANNEL-OP-REPLACE 4 1 15 9)
        (gimp-selection-feather image 3)
        (plug-in-matteforger RUN-NONINTERACTIVE image (layer image))
        (save image "out-feathered.tif")
        (let loop ((i 0))
          (if (< i (* (car (gimp-image-width image)) (car (gimp-image-height image))))
            (begin
              (display (car (gimp-selection-value image (modulo i (car (gimp-image-width image)))
                                                  (quotient i (car (gimp-image-width image))))) mask)
              (newline mask)
              (loop (+ i 1)))))
        (close-output-port mask)
        (gimp-image-delete image)
        #t)))

  (refused-case "indexed"
    (lambda ()
      (let ((image (open-picture "rgb8.png")))
        (gimp-image-convert-indexed image CONVERT-DITHER-NONE CONVERT-PALETTE-GENERATE 16 FALSE FALSE "")
        (plug-in-matteforger RUN-NONINTERACTIVE image (layer image)))))
  (refused-case "too-big"
    (lambda ()
      (let* ((image (car (gimp-image-new 32768 2 RGB)))
             (big (car (gimp-layer-new image 32768 2 RGBA-IMAGE "big" 100 LAYER-MODE-NORMAL))))
        (gimp-image-insert-layer image big 0 0)
        (plug-in-matteforger RUN-NONINTERACTIVE image big))))
  ; layers whose pixels GIMP would not let a filter change: refused before any work
  (refused-case "group"
    (lambda ()
      (let* ((image (open-picture "rgba8.png"))
             (group (car (gimp-layer-group-new image))))
        (gimp-image-insert-layer image group 0 0)
        (gimp-item-set-name group "Group A")
        (plug-in-matteforger RUN-NONINTERACTIVE image group))))
  (refused-case "locked"
    (lambda ()
      (let ((image (open-picture "rgba8.png")))
        (gimp-item-set-name (layer image) "Layer L")
        (gimp-item-set-lock-content (layer image) TRUE)
        (plug-in-matteforger RUN-NONINTERACTIVE image (layer image)))))
  (refused-case "locked-group"
    (lambda ()
      (let* ((image (open-picture "rgba8.png"))
             (group (car (gimp-layer-group-new image)))
             (inner (car (gimp-layer-new image 4 4 RGBA-IMAGE "Inner" 100 LAYER-MODE-NORMAL))))
        (gimp-image-insert-layer image group 0 0)
        (gimp-item-set-name group "Group B")
        (gimp-image-insert-layer image inner group 0)
        (gimp-item-set-lock-content group TRUE)
        (plug-in-matteforger RUN-NONINTERACTIVE image inner))))

  ; an image with a colour profile of its own: the colours as GIMP's own
  ; fill stores them in it, written beside the result
  (run-case "profile"
    (lambda ()
      (let* ((probe (car (gimp-image-new 1 1 RGB)))
             (paper (car (gimp-layer-new probe 1 1 RGB-IMAGE "paper" 100 LAYER-MODE-NORMAL)))
             (fills (open-output-file (path "fill-profile.txt")))
             (image (open-picture "rgba8.png")))
        (gimp-image-insert-layer probe paper 0 0)
        (gimp-image-set-color-profile-from-file probe (string-append "file://" (path "wide.icc")))
        (for-each
          (lambda (kind)
            (gimp-drawable-fill paper kind)
            (let ((pixel (cadr (gimp-drawable-get-pixel paper 0 0))))
              (display (vector-ref pixel 0) fills) (newline fills)
              (display (vector-ref pixel 1) fills) (newline fills)
              (display (vector-ref pixel 2) fills) (newline fills)))
          (list FILL-FOREGROUND FILL-BACKGROUND))
        (close-output-port fills)
        (gimp-image-delete probe)
        (gimp-image-set-color-profile-from-file image (string-append "file://" (path "wide.icc")))
        (plug-in-matteforger RUN-NONINTERACTIVE image (layer image))
        (save image "out-profile.tif")
        (gimp-image-delete image)
        #t)))

  (run-case "about"
    (lambda () (plug-in-matteforger-about RUN-NONINTERACTIVE) #t)))

; The stand-in filters: the test filter faults on pictures 13 wide, hangs on
; 17 wide and waits for a cancel on any other; the other has no entry point.
(define (blank width)
  (let* ((image (car (gimp-image-new width 5 RGB)))
         (paper (car (gimp-layer-new image width 5 RGBA-IMAGE "paper" 100 LAYER-MODE-NORMAL))))
    (gimp-image-insert-layer image paper 0 0)
    image))
(define (stand-in-session)
  (colours fore back)
  (refused-case "fault" (lambda () (let ((image (blank 13))) (plug-in-matteforger-8bf-testfilter RUN-NONINTERACTIVE image (layer image)))))
  (refused-case "hang" (lambda () (let ((image (blank 17))) (plug-in-matteforger-8bf-testfilter RUN-NONINTERACTIVE image (layer image)))))
  (refused-case "no-entry" (lambda () (let ((image (blank 13))) (plug-in-matteforger-8bf-noentry RUN-NONINTERACTIVE image (layer image)))))
  ; a run that passes keeps its worker; the cancelled run below takes it
  (run-case "pass" (lambda () (let ((image (blank 19))) (plug-in-matteforger-8bf-testfilter RUN-NONINTERACTIVE image (layer image)) #t)))
  (let ((image (open-picture "rgba8.png")))
    (refused-case "cancel" (lambda () (plug-in-matteforger-8bf-testfilter RUN-NONINTERACTIVE image (layer image))))
    (run-case "cancel-layer" (lambda () (save image "out-cancel.tif") #t))
    (gimp-image-delete image))
  ; GIMP goes on working
  (filter-case "after" "rgba8.png" "out-after.tif" plug-in-matteforger RUN-NONINTERACTIVE as-is)
  ; two filters of one file, each through its own entry point; Darken takes
  ; 8-bit RGB only, so gray and 16-bit layers are refused at the run
  (filter-case "pair-invert" "rgba8.png" "out-pair-invert.tif" plug-in-matteforger-8bf-twofilters-pair-invert
               RUN-NONINTERACTIVE as-is)
  (filter-case "pair-invert-gray" "graya8.png" "out-pair-invert-gray.tif"
               plug-in-matteforger-8bf-twofilters-pair-invert RUN-NONINTERACTIVE as-is)
  (filter-case "pair-darken" "rgb8.png" "out-pair-darken.tif" plug-in-matteforger-8bf-twofilters-pair-darken
               RUN-NONINTERACTIVE as-is)
  (refused-case "pair-darken-gray"
    (lambda () (let ((image (open-picture "graya8.png")))
                 (plug-in-matteforger-8bf-twofilters-pair-darken RUN-NONINTERACTIVE image (layer image)))))
  (refused-case "pair-darken-16"
    (lambda () (let ((image (open-picture "rgba16.png")))
                 (plug-in-matteforger-8bf-twofilters-pair-darken RUN-NONINTERACTIVE image (layer image)))))
  ; another filter's About without a display: its name in a message
  (run-case "pair-about" (lambda () (plug-in-matteforger-about-8bf-twofilters-pair-darken RUN-NONINTERACTIVE) #t)))

; the filter folders now hold none of the filters GIMP registered, and
; gimprc's one a filter it did not
(define (changed-session)
  (colours fore back)
  (filter-case "changed" "rgba8.png" "out-changed.tif" plug-in-matteforger RUN-NONINTERACTIVE as-is))

; The conformance stand-in on every kind of picture GIMP hands over, its
; input saved beside its output. "conformance": no selection, so every
; round of its own checks, then every sample inverted. "mask": a selection
; it must be handed as its mask (written to MF_CONFORMANCE_MASK_FILE, one
; after another), the selection's values written beside each result.
(define (dump-selection image name)
  (let ((out (open-output-file (path name)))
        (width (car (gimp-image-width image)))
        (height (car (gimp-image-height image))))
    (let loop ((i 0))
      (if (< i (* width height))
        (begin
          (display (car (gimp-selection-value image (modulo i width) (quotient i width))) out)
          (newline out)
          (loop (+ i 1)))))
    (close-output-port out)))
(define (hard-ellipse image)
  (gimp-context-set-antialias FALSE)
  (gimp-context-set-feather FALSE)
  (gimp-image-select-ellipse image CHANNEL-OP-REPLACE 3 1 17 9))
(define (conformance-case name input float select)
  (run-case name
    (lambda ()
      (let ((image (open-picture input)))
        (if float (gimp-image-convert-precision image PRECISION-FLOAT-GAMMA))
        (save image (string-append "in-" name ".tif"))
        (select image)
        (plug-in-matteforger-8bf-conformance RUN-NONINTERACTIVE image (layer image))
        (save image (string-append "out-" name ".tif"))
        (dump-selection image (string-append "sel-" name ".txt"))
        (gimp-image-delete image)
        #t))))
(define conformance-kinds
  '(("rgba8" "rgba8.png" #f) ("rgb8" "rgb8.png" #f) ("graya8" "graya8.png" #f) ("gray8" "gray8.png" #f)
    ("rgba16" "rgba16.png" #f) ("rgb16" "rgb16.png" #f) ("graya16" "graya16.png" #f) ("gray16" "gray16.png" #f)
    ("rgbafloat" "rgba16.png" #t) ("grayfloat" "gray16.png" #t)))
(define (conformance-session masked)
  (colours fore back)
  (for-each
    (lambda (kind)
      (conformance-case (string-append (if masked "mask-" "conf-") (car kind)) (cadr kind) (car (cddr kind))
                        (if masked hard-ellipse as-is)))
    conformance-kinds)
  (if masked
    (begin
      (conformance-case "mask-feathered" "rgba8.png" #f
        (lambda (image)
          (gimp-image-select-rectangle image CHANNEL-OP-REPLACE 4 1 15 9)
          (gimp-selection-feather image 3)))
      (conformance-case "mask-rectangle" "rgba8.png" #f
        (lambda (image) (gimp-image-select-rectangle image CHANNEL-OP-REPLACE 3 2 10 5)))
      ; no selection: the mask mode refuses the run
      (refused-case "mask-none"
        (lambda () (let ((image (open-picture "rgba8.png"))) (plug-in-matteforger-8bf-conformance RUN-NONINTERACTIVE image (layer image))))))))

; The stand-in with a dialog (MF_TEST_FILTER=levels,dialog) and no display:
; an interactive call shows no dialog and keeps what the filter chose (its
; default), which a last-values call replays.
(define (headless-session)
  (for-each
    (lambda (mode)
      (run-case (car mode)
        (lambda ()
          (let ((image (blank 8)))
            (plug-in-matteforger-8bf-testfilter (cadr mode) image (layer image))
            (save image (string-append "out-" (car mode) ".tif"))
            (gimp-image-delete image)
            #t))))
    (list (list "headless-interactive" RUN-INTERACTIVE) (list "headless-last-values" RUN-WITH-LAST-VALS))))

(cond ((equal? session "filter") (filter-session))
      ((equal? session "stand-ins") (stand-in-session))
      ((equal? session "conformance") (conformance-session #f))
      ((equal? session "mask") (conformance-session #t))
      ((equal? session "headless") (headless-session))
      (else (changed-session)))
(close-output-port results)
