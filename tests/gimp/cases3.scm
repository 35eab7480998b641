; The GIMP cases of cases.scm in Script-Fu 3's form, for GIMP 3: plug-ins
; take named arguments and a vector of drawables, layers are objects, and
; gimp-file-save takes export options. The same cases under the same names,
; so the test program checks the same pictures; "several-drawables" is GIMP
; 3's own, as only GIMP 3 hands a plug-in more than one. The test program
; defines `work` and `session` before loading this file; each case writes
; "NAME ok" or "NAME failed" to results-SESSION.txt.

(define results (open-output-file (string-append work "/results-" session ".txt")))
(define (report name ok)
  (display name results)
  (display (if ok " ok" " failed") results)
  (newline results))
(define (path name) (string-append work "/" name))
(define (open-picture name) (car (gimp-file-load RUN-NONINTERACTIVE (path name))))
(define (layer image) (vector-ref (car (gimp-image-get-layers image)) 0))
(define (save image name) (gimp-file-save RUN-NONINTERACTIVE image (path name) -1))
(define (colours fore back)
  (gimp-context-set-foreground fore)
  (gimp-context-set-background back))
(define fore '(30 60 90))
(define back '(200 150 100))

; Our procedures and the stand-ins', called with named arguments.
(define (matteforger mode image drawable)
  (plug-in-matteforger #:run-mode mode #:image image #:drawables (vector drawable)))
(define (test-filter image drawable)
  (plug-in-matteforger-8bf-testfilter #:run-mode RUN-NONINTERACTIVE #:image image #:drawables (vector drawable)))
(define (no-entry image drawable)
  (plug-in-matteforger-8bf-noentry #:run-mode RUN-NONINTERACTIVE #:image image #:drawables (vector drawable)))
(define (pair-invert image drawable)
  (plug-in-matteforger-8bf-twofilters-pair-invert #:run-mode RUN-NONINTERACTIVE #:image image
                                                  #:drawables (vector drawable)))
(define (pair-darken image drawable)
  (plug-in-matteforger-8bf-twofilters-pair-darken #:run-mode RUN-NONINTERACTIVE #:image image
                                                  #:drawables (vector drawable)))
; Open INPUT, run FILTER on it, save OUTPUT.
(define (other-case name input output filter)
  (run-case name
    (lambda ()
      (let ((image (open-picture input)))
        (filter image (layer image))
        (save image output)
        (gimp-image-delete image)
        #t))))

; A case passes when its body returns #t without an error.
(define (run-case name body) (report name (catch #f (body))))
; ... and a refusal when the call fails.
(define (refused-case name body) (report name (not (catch #f (begin (body) #t)))))

; Open INPUT, let PREPARE change the image, run our filter with MODE, save OUTPUT.
(define (filter-case name input output mode prepare)
  (run-case name
    (lambda ()
      (let ((image (open-picture input)))
        (prepare image)
        (matteforger mode image (layer image))
        (save image output)
        (gimp-image-delete image)
        #t))))
(define (as-is image) #t)

(define (precision-case name precision after)
  (filter-case name "rgba16.png" (string-append "out-" name ".tif") RUN-NONINTERACTIVE
    (lambda (image)
      (gimp-image-convert-precision image precision)
      (save image (string-append "in-" name ".tif"))))
  ; back to perceptual floats for the check (GIMP 3 refuses a conversion
  ; to the precision the image already has)
  (run-case (string-append name "-back")
    (lambda ()
      (let ((image (open-picture (string-append "out-" name ".tif"))))
        (if (not (= (car (gimp-image-get-precision image)) after))
          (gimp-image-convert-precision image after))
        (save image (string-append "out-" name "-gamma.tif"))
        (gimp-image-delete image)
        #t))))

(define (filter-session)
  (colours fore back)
  (for-each
    (lambda (kind)
      (filter-case kind (string-append kind ".png") (string-append "out-" kind ".tif") RUN-NONINTERACTIVE as-is))
    '("rgba8" "rgb8" "graya8" "gray8" "rgba16" "rgb16" "graya16" "gray16"))
  (filter-case "interactive" "rgba8.png" "out-interactive.tif" RUN-INTERACTIVE as-is)
  (filter-case "last-values" "rgba8.png" "out-last-values.tif" RUN-WITH-LAST-VALS as-is)
  (gimp-context-set-default-colors)
  (filter-case "default-colours" "rgba8.png" "out-default-colours.tif" RUN-NONINTERACTIVE as-is)
  (colours fore back)

  ; float gamma: through 16 bits and back, exactly as stated
  (filter-case "float" "rgba16.png" "out-float.tif" RUN-NONINTERACTIVE
    (lambda (image)
      (gimp-image-convert-precision image PRECISION-FLOAT-NON-LINEAR)
      (save image "in-float.tif")))
  ; linear precisions: GIMP converts to perceptual floats and back
  (precision-case "float-linear" PRECISION-FLOAT-LINEAR PRECISION-FLOAT-NON-LINEAR)
  (precision-case "u16-linear" PRECISION-U16-LINEAR PRECISION-FLOAT-NON-LINEAR)

  (filter-case "rectangle" "rgba8.png" "out-rectangle.tif" RUN-NONINTERACTIVE
    (lambda (image) (gimp-image-select-rectangle image CHANNEL-OP-REPLACE 3 2 10 5)))
  (filter-case "rectangle16" "rgba16.png" "out-rectangle16.tif" RUN-NONINTERACTIVE
    (lambda (image) (gimp-image-select-rectangle image CHANNEL-OP-REPLACE 3 2 10 5)))

  ; feathered: the selection's value at every pixel written beside the result
  (run-case "feathered"
    (lambda ()
      (let* ((image (open-picture "rgba8.png"))
             (width (car (gimp-image-get-width image)))
             (height (car (gimp-image-get-height image)))
             (mask (open-output-file (path "mask-feathered.txt"))))
        (gimp-image-select-rectangle image CHANNEL-OP-REPLACE 4 1 15 9)
        (gimp-selection-feather image 3)
        (matteforger RUN-NONINTERACTIVE image (layer image))
        (save image "out-feathered.tif")
        (let loop ((i 0))
          (if (< i (* width height))
            (begin
              (display (car (gimp-selection-value image (modulo i width) (quotient i width))) mask)
              (newline mask)
              (loop (+ i 1)))))
        (close-output-port mask)
        (gimp-image-delete image)
        #t)))

  (refused-case "indexed"
    (lambda ()
      (let ((image (open-picture "rgb8.png")))
        (gimp-image-convert-indexed image CONVERT-DITHER-NONE CONVERT-PALETTE-GENERATE 16 FALSE FALSE "")
        (matteforger RUN-NONINTERACTIVE image (layer image)))))
  (refused-case "too-big"
    (lambda ()
      (let* ((image (car (gimp-image-new 32768 2 RGB)))
             (big (car (gimp-layer-new image "big" 32768 2 RGBA-IMAGE 100 LAYER-MODE-NORMAL))))
        (gimp-image-insert-layer image big 0 0)
        (matteforger RUN-NONINTERACTIVE image big))))
  ; layers whose pixels GIMP would not let a filter change: refused before any work
  (refused-case "group"
    (lambda ()
      (let* ((image (open-picture "rgba8.png"))
             (group (car (gimp-group-layer-new image "Group A"))))
        (gimp-image-insert-layer image group 0 0)
        (matteforger RUN-NONINTERACTIVE image group))))
  (refused-case "locked"
    (lambda ()
      (let ((image (open-picture "rgba8.png")))
        (gimp-item-set-name (layer image) "Layer L")
        (gimp-item-set-lock-content (layer image) TRUE)
        (matteforger RUN-NONINTERACTIVE image (layer image)))))
  (refused-case "locked-group"
    (lambda ()
      (let* ((image (open-picture "rgba8.png"))
             (group (car (gimp-group-layer-new image "Group B")))
             (inner (car (gimp-layer-new image "Inner" 4 4 RGBA-IMAGE 100 LAYER-MODE-NORMAL))))
        (gimp-image-insert-layer image group 0 0)
        (gimp-image-insert-layer image inner group 0)
        (gimp-item-set-lock-content group TRUE)
        (matteforger RUN-NONINTERACTIVE image inner))))
  (refused-case "several-drawables"
    (lambda ()
      (let* ((image (open-picture "rgba8.png"))
             (other (car (gimp-layer-new image "other" 23 11 RGBA-IMAGE 100 LAYER-MODE-NORMAL))))
        (gimp-image-insert-layer image other 0 0)
        (plug-in-matteforger #:run-mode RUN-NONINTERACTIVE #:image image
                             #:drawables (vector (layer image) other)))))
  ; an image with a colour profile of its own: the colours as GIMP's own
  ; fill stores them in it, each saved beside the result (Script-Fu 3 gives
  ; a pixel back as a colour, not as the stored numbers)
  (run-case "profile"
    (lambda ()
      (let* ((probe (car (gimp-image-new 1 1 RGB)))
             (paper (car (gimp-layer-new probe "paper" 1 1 RGB-IMAGE 100 LAYER-MODE-NORMAL)))
             (image (open-picture "rgba8.png")))
        (gimp-image-insert-layer probe paper 0 0)
        (gimp-image-set-color-profile-from-file probe (path "wide.icc"))
        (gimp-drawable-fill paper FILL-FOREGROUND)
        (save probe "fill-fore-profile.tif")
        (gimp-drawable-fill paper FILL-BACKGROUND)
        (save probe "fill-back-profile.tif")
        (gimp-image-delete probe)
        (gimp-image-set-color-profile-from-file image (path "wide.icc"))
        (matteforger RUN-NONINTERACTIVE image (layer image))
        (save image "out-profile.tif")
        (gimp-image-delete image)
        #t)))

  (run-case "about"
    (lambda () (plug-in-matteforger-about #:run-mode RUN-NONINTERACTIVE) #t)))

; The stand-in filters: the test filter faults on pictures 13 wide, hangs on
; 17 wide and waits for a cancel on any other; the other has no entry point.
(define (blank width)
  (let* ((image (car (gimp-image-new width 5 RGB)))
         (paper (car (gimp-layer-new image "paper" width 5 RGBA-IMAGE 100 LAYER-MODE-NORMAL))))
    (gimp-image-insert-layer image paper 0 0)
    image))
(define (stand-in-session)
  (colours fore back)
  (refused-case "fault" (lambda () (let ((image (blank 13))) (test-filter image (layer image)))))
  (refused-case "hang" (lambda () (let ((image (blank 17))) (test-filter image (layer image)))))
  (refused-case "no-entry" (lambda () (let ((image (blank 13))) (no-entry image (layer image)))))
  ; a run that passes keeps its worker; the cancelled run below takes it
  (run-case "pass" (lambda () (let ((image (blank 19))) (test-filter image (layer image)) #t)))
  (let ((image (open-picture "rgba8.png")))
    (refused-case "cancel" (lambda () (test-filter image (layer image))))
    (run-case "cancel-layer" (lambda () (save image "out-cancel.tif") #t))
    (gimp-image-delete image))
  ; GIMP goes on working
  (filter-case "after" "rgba8.png" "out-after.tif" RUN-NONINTERACTIVE as-is)
  ; two filters of one file, each through its own entry point; Darken takes
  ; 8-bit RGB only, so gray and 16-bit layers are refused at the run
  (other-case "pair-invert" "rgba8.png" "out-pair-invert.tif" pair-invert)
  (other-case "pair-invert-gray" "graya8.png" "out-pair-invert-gray.tif" pair-invert)
  (other-case "pair-darken" "rgb8.png" "out-pair-darken.tif" pair-darken)
  (refused-case "pair-darken-gray"
    (lambda () (let ((image (open-picture "graya8.png"))) (pair-darken image (layer image)))))
  (refused-case "pair-darken-16"
    (lambda () (let ((image (open-picture "rgba16.png"))) (pair-darken image (layer image)))))
  ; another filter's About without a display: its name in a message
  (run-case "pair-about"
    (lambda () (plug-in-matteforger-about-8bf-twofilters-pair-darken #:run-mode RUN-NONINTERACTIVE) #t)))

; The conformance stand-in on every kind of picture GIMP hands over, its
; input saved beside its output. "conformance": no selection, so every
; round of its own checks, then every sample inverted. "mask": a selection
; it must be handed as its mask (written to MF_CONFORMANCE_MASK_FILE, one
; after another), the selection's values written beside each result.
(define (dump-selection image name)
  (let ((out (open-output-file (path name)))
        (width (car (gimp-image-get-width image)))
        (height (car (gimp-image-get-height image))))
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
        (if float (gimp-image-convert-precision image PRECISION-FLOAT-NON-LINEAR))
        (save image (string-append "in-" name ".tif"))
        (select image)
        (plug-in-matteforger-8bf-conformance #:run-mode RUN-NONINTERACTIVE #:image image #:drawables (vector (layer image)))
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
        (lambda () (let ((image (open-picture "rgba8.png"))) (plug-in-matteforger-8bf-conformance #:run-mode RUN-NONINTERACTIVE #:image image #:drawables (vector (layer image)))))))))

; The stand-in with a dialog (MF_TEST_FILTER=levels,dialog) and no display:
; an interactive call shows no dialog and keeps what the filter chose (its
; default), which a last-values call replays.
(define (headless-session)
  (for-each
    (lambda (mode)
      (run-case (car mode)
        (lambda ()
          (let ((image (blank 8)))
            (plug-in-matteforger-8bf-testfilter #:run-mode (cadr mode) #:image image #:drawables (vector (layer image)))
            (save image (string-append "out-" (car mode) ".tif"))
            (gimp-image-delete image)
            #t))))
    (list (list "headless-interactive" RUN-INTERACTIVE) (list "headless-last-values" RUN-WITH-LAST-VALS))))

(cond ((equal? session "filter") (filter-session))
      ((equal? session "conformance") (conformance-session #f))
      ((equal? session "mask") (conformance-session #t))
      ((equal? session "headless") (headless-session))
      (else (stand-in-session)))
(close-output-port results)
